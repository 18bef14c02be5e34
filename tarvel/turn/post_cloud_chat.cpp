/*
 * Posts one chat body to the cloud under the turn's key and translates ConversationDeleted into
 * the turn's own ConversationGone; other exceptions pass unchanged.
 */
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

core::CloudAnswer post_cloud_chat(const TurnState& turn, const std::string& url, const ChatBody& body) {
    core::CloudCallOptions options(kCloudChatTimeout, turn.local_api_key);
    options.headers = {{"Accept", "application/json"}};
    try {
        return core::cloud_request("POST", url, body.request_body(), options);
    } catch (const core::ConversationDeleted&) {
        throw ConversationGone();
    }
}

}  // namespace irvo::turn
