#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/mail_calendar_shell.h"
#include "common/http/stream.h"

namespace irvo::turn {

Json mail_calendar_request(const TurnState& turn, std::string_view method, const std::string& path,
                           const std::optional<Json>& body) {
    // Fetched anew for every request; without one nothing is sent.
    const std::optional<std::string> ws_token = messaging::_get_ws_token();
    if (!ws_token) {
        core::tell_missing_cloud_key();
        throw std::runtime_error("Cloud API key is not configured.");
    }
    const std::optional<std::string> json_text = body ? std::optional(dumps_ascii(*body)) : std::nullopt;
    const core::CloudAnswer answer =
        turn_cloud_request(turn_client_gone(turn), method, core::cloud_url(path), json_text,
                           core::CloudCallOptions(kMailCalendarTimeout, *ws_token));
    const Json& parsed = answer.json();
    if (!parsed.is_object()) {
        throw std::runtime_error("the answer is not a JSON object");
    }
    return parsed;
}

}  // namespace irvo::turn
