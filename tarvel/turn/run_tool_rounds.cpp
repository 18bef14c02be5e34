#include <exception>

#include "tarvel/turn/reply_tool_call.h"
#include "tarvel/turn/tool_loop.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::turn {

void run_tool_rounds(TurnState& turn, std::string_view tag, const ToolRound& round, const std::string& last_result) {
    const std::string prefix(tag);
    std::string current_response = turn.reply_text_raw;
    for (int tool_round = 0; tool_round < kMaxToolRounds; ++tool_round) {
        try {
            if (!round(tool_round, current_response)) return;
        } catch (const TurnFailed&) {
            throw;
        } catch (const core::ConversationDeleted&) {
            throw ConversationGone();
        } catch (const JsonParseError& failure) {
            log_line(prefix + " JSON parse error: " + error_text(failure));
            turn.reply_text_raw = current_response;
            return;
        } catch (const std::exception& failure) {
            log_line(prefix + " Tool execution error: " + error_text(failure));
            turn.reply_text_raw = current_response;
            return;
        }
    }
    log_line(prefix + " Max tool rounds reached");
    turn.reply_text_raw = find_tool_call(current_response) ? last_result : current_response;
}

}  // namespace irvo::turn
