/*
 * Gives the model a tool's report and returns its next reply. Both entries stay in turn.messages
 * even when the call fails, so a later call in the same turn carries the earlier exchanges too.
 */
#include <exception>

#include "tarvel/turn/tool_loop.h"
#include "common/failure/failure.h"
#include "common/text/white_space.h"

namespace irvo::turn {

std::string tool_follow_up_call(TurnState& turn, const std::string& current_response, const std::string& report,
                                std::string_view provider, std::string_view model) {
    turn.messages.push_back(Json{{"role", "assistant"}, {"content", current_response}});
    turn.messages.push_back(Json{{"role", "user"}, {"content", report}});

    ChatBody body = general_chat_body(turn);
    body.set("provider", provider);
    body.set("model", model);
    std::optional<core::CloudAnswer> answer;
    try {
        answer = post_cloud_chat(turn, turn.url, body);
    } catch (const ConversationGone&) {
        // ConversationGone is a std::exception as well: without this handler the next one would
        // rewrap it as a plain TurnFailed about reaching the cloud.
        throw;
    } catch (const std::exception& failure) {
        throw TurnFailed("Failed to reach Irvo cloud at " + turn.url + ": " + error_text(failure));
    }

    // Only a reply of the model's own answers the turn: anything else fails it, like a refused
    // first call.
    const Json* reply = answer->reply();
    // The null and type tests must come before the text is read. Trimming serves this test alone:
    // the reply is returned with its outer blanks.
    if (!answer->success() || !reply || !reply->is_string() || trim(reply->get<std::string>()).empty()) {
        throw TurnFailed("Cloud chat error (" + std::to_string(answer->status()) + "): " + answer->failure_detail());
    }
    return reply->get<std::string>();
}

}  // namespace irvo::turn
