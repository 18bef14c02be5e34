#include "tarvel/memory/memory.h"
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

HttpResponse post_cloud_chat(const TurnState& turn, const std::string& url, const ChatBody& body) {
    HttpOptions options = memory::cloud_call_options(kCloudChatTimeout, turn.local_api_key);
    options.headers = {{"Accept", "application/json"}};
    return turn_http_request(turn, "POST", url, body.text(), "application/json", std::move(options));
}

}  // namespace irvo::turn
