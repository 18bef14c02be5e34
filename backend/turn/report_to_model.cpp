/*
 * Hands a tool's report to the model through tool_follow_up_call and returns the trimmed reply.
 * The fallback is returned when the follow-up does not succeed or throws.
 */
#include <exception>

#include "backend/turn/mail_calendar_shell.h"
#include "common/failure/failure.h"
#include "common/http/stream.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::turn {

std::string report_to_model(TurnState& turn, const ChatToolCall& call, const std::string& report,
                            const std::string& fallback, std::string_view failure_log) {
    try {
        const FollowUp next = tool_follow_up_call(turn, call.current_response, report, kFollowUpProvider, kFollowUpModel);
        return next.succeeded() ? trim(next.reply) : fallback;
    } catch (const ClientDisconnected&) {
        // Handled ahead of the general case so that a departed client ends the turn and is not
        // answered with the fallback.
        throw;
    } catch (const std::exception& failure) {
        // An empty failure_log means the failure is not logged.
        if (!failure_log.empty()) log_line(std::string(failure_log) + error_text(failure));
        return fallback;
    }
}

}  // namespace irvo::turn
