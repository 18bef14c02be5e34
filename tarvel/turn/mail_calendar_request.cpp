#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/mail_calendar_shell.h"
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

Json mail_calendar_request(std::string_view method, std::string_view path, const std::optional<Json>& body) {
    // Fetched anew for every request; without one nothing is sent.
    const std::optional<std::string> ws_token = messaging::_get_ws_token();
    if (!ws_token) {
        core::tell_missing_cloud_key();
        throw std::runtime_error("Cloud API key is not configured.");
    }
    const std::optional<std::string> json_text = body ? std::optional(dumps_ascii(*body)) : std::nullopt;
    const core::CloudAnswer answer = [&] {
        try {
            return core::cloud_request(method, core::cloud_url(path), json_text,
                                       core::CloudCallOptions(kMailCalendarTimeout, *ws_token));
        } catch (const core::ConversationDeleted&) {
            throw ConversationGone();
        }
    }();
    // A refusal the cloud states in its record ("ok" false) is read whatever the status; any other
    // answer of a failed status is a failed request, never a result.
    const std::optional<Json>& record = answer.parsed();
    const bool stated_refusal = record && record->is_object() && !answer_ok(*record);
    if (!answer.success() && !stated_refusal) {
        throw std::runtime_error("Cloud error (" + std::to_string(answer.status()) + "): " + answer.failure_detail());
    }
    const Json& parsed = answer.json();  // a body that is no JSON throws the JSON reader's failure
    if (!parsed.is_object()) {
        throw std::runtime_error("the answer is not a JSON object");
    }
    return parsed;
}

}  // namespace irvo::turn
