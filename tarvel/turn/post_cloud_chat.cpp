#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

core::CloudAnswer post_cloud_chat(const TurnState& turn, const std::string& url, const ChatBody& body) {
    stop_if_conversation_gone(turn.ctx);
    core::CloudCallOptions options(kCloudChatTimeout, turn.local_api_key);
    options.headers = {{"Accept", "application/json"}};
    core::CloudAnswer answer = core::cloud_request("POST", url, body.request_body(), options);
    // Deleted while the cloud answered: the answer is neither acted on nor shown.
    stop_if_conversation_gone(turn.ctx);
    return answer;
}

}  // namespace irvo::turn
