/*
 * Covers both halves of a follow-up call: post_follow_up sends the turn's current messages to
 * turn.url, and follow_up_reply extracts the text of the answer. New messages must be in
 * turn.messages before the call is posted.
 */
#include <stdexcept>

#include "backend/core/core.h"
#include "backend/turn/tool_loop.h"

namespace irvo::turn {

HttpResponse post_follow_up(const TurnState& turn, std::string_view provider, std::string_view model) {
    const std::string& pack_id = core::settings().ACTIVE_PACK_ID;
    Json body = Json::object();
    body["messages"] = turn.messages;
    body["mode"] = turn.ctx.mode_tag.empty() ? "fast" : turn.ctx.mode_tag;
    body["pack_id"] = pack_id.empty() ? "general" : pack_id;
    body["provider"] = provider;
    body["model"] = model;
    return post_cloud_chat(turn, turn.url, body);
}

std::string follow_up_reply(const HttpResponse& response) {
    Json data_next = parse_json(response.body);
    // This replacement comes before the record check, so a body such as null ends as an empty
    // reply instead of an error. Only a value that json_truthy accepts and that is not an object
    // reaches the throw.
    if (!json_truthy(data_next)) data_next = Json::object();
    if (!data_next.is_object()) {
        throw std::runtime_error(std::string("the follow-up answer is no record but ") + data_next.type_name());
    }
    // A missing "reply" reads as null and so takes the same path as an empty one.
    const Json reply = json_get(data_next, "reply", nullptr);
    if (!json_truthy(reply)) return "";
    if (!reply.is_string()) throw std::runtime_error(std::string("the follow-up reply is no text but ") + reply.type_name());
    return reply.get<std::string>();
}

}  // namespace irvo::turn
