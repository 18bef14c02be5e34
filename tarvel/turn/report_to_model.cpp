/*
 * Hands a tool's report to the model in a follow-up call and returns the trimmed answer. A
 * TurnFailed is logged when failure_log is not empty, and rethrown either way.
 */
#include "tarvel/turn/tool_loop.h"
#include "common/log.h"
#include "common/text/white_space.h"

namespace irvo::turn {

std::string report_to_model(TurnState& turn, const std::string& current_response, const std::string& report,
                            std::string_view failure_log) {
    try {
        return trim(tool_follow_up_call(turn, current_response, report, kFollowUpProvider, kFollowUpModel));
    } catch (const TurnFailed& failure) {
        if (!failure_log.empty()) log_line(std::string(failure_log) + failure.what());
        throw;
    }
}

}  // namespace irvo::turn
