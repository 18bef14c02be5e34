#include <stdexcept>

#include "tarvel/turn/tool_loop.h"

namespace irvo::turn {
namespace {

// The "reply" text of a successful follow-up's body: "" when the body or the reply is empty.
std::string reply_text(const HttpResponse& response) {
    Json data_next = parse_json(response.body);
    if (!json_truthy(data_next)) data_next = Json::object();
    if (!data_next.is_object()) {
        throw std::runtime_error(std::string("the follow-up answer is no record but ") + data_next.type_name());
    }
    const Json reply = json_get(data_next, "reply", nullptr);
    if (!json_truthy(reply)) return "";
    if (!reply.is_string()) throw std::runtime_error(std::string("the follow-up reply is no text but ") + reply.type_name());
    return reply.get<std::string>();
}

}  // namespace

FollowUp tool_follow_up_call(TurnState& turn, const std::string& current_response, const std::string& report,
                             std::string_view provider, std::string_view model) {
    turn.messages.push_back(Json{{"role", "assistant"}, {"content", current_response}});
    turn.messages.push_back(Json{{"role", "user"}, {"content", report}});

    ChatBody body = general_chat_body(turn);
    body.set("provider", provider);
    body.set("model", model);
    const HttpResponse resp_next = post_cloud_chat(turn, turn.url, body);

    FollowUp answer{resp_next.status, ""};
    if (answer.succeeded()) answer.reply = reply_text(resp_next);
    return answer;
}

}  // namespace irvo::turn
