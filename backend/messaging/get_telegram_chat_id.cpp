/*
 * Asks the cloud for the Telegram chat id; a missing key, a status other than 200, a body that is
 * no object or a failed call all give the empty string.
 */
#include "backend/messaging/messaging_internal.h"

namespace irvo::messaging {

Json _get_telegram_chat_id() {
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        return "";
    }
    try {
        const HttpResponse response = cloud_call("GET", "/api/local/telegram/chat_id", key, std::chrono::seconds(10));
        if (response.status != 200) {
            return "";
        }
        const Json answer = answer_json(response);
        if (!answer.is_object()) {
            return "";
        }
        return answer.value("chat_id", Json(""));
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace irvo::messaging
