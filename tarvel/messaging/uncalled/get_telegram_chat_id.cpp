/*
 * Looks up the chat id with the token from _get_ws_token; without a token no lookup is made.
 */
#include "tarvel/messaging/uncalled/uncalled.h"

#include <optional>
#include <string>

#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/bridges_internal.h"

namespace irvo::messaging {

Json _get_telegram_chat_id() {
    const std::optional<std::string> key = _get_ws_token();
    if (!key) {
        return "";
    }
    return lookup_telegram_chat_id(*key).value_or(Json(""));
}

}  // namespace irvo::messaging
