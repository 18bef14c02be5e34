/*
 * Feeds a tool's report back to the model: tool_follow_up_call extends the conversation and posts
 * it, and report_to_model wraps that call so that failures become a fallback text. A departed
 * client is the exception and passes through both.
 */
#include <exception>

#include "backend/turn/mail_calendar_shell.h"
#include "common/failure/failure.h"
#include "common/http/stream.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::turn {

std::optional<std::string> tool_follow_up_call(TurnState& turn, const std::string& current_response,
                                               const std::string& report, std::string_view provider,
                                               std::string_view model) {
    // Both messages must be added before posting, because post_follow_up sends turn.messages as it
    // stands. They stay in the list even when the call fails.
    turn.messages.push_back(Json{{"role", "assistant"}, {"content", current_response}});
    turn.messages.push_back(Json{{"role", "user"}, {"content", report}});
    const HttpResponse resp_next = post_follow_up(turn, provider, model);
    // Integer division keeps the status class: 204 gives 2 and goes on, 302 gives 3 and returns
    // nullopt.
    if (resp_next.status / 100 != 2) {
        return std::nullopt;
    }
    return follow_up_reply(resp_next);
}

std::string report_to_model(TurnState& turn, const ChatToolCall& call, const std::string& report,
                            const std::string& fallback, std::string_view failure_log) {
    try {
        const std::optional<std::string> reply =
            tool_follow_up_call(turn, call.current_response, report, kFollowUpProvider, kFollowUpModel);
        // An empty reply still counts as a reply, so "" is returned here and not the fallback.
        return reply ? trim(*reply) : fallback;
    } catch (const ClientDisconnected&) {
        throw;
    } catch (const std::exception& failure) {
        // Unreadable answers land here too, since follow_up_reply throws on them.
        if (!failure_log.empty()) log_line(std::string(failure_log) + error_text(failure));
        return fallback;
    }
}

}  // namespace irvo::turn
