#include <exception>

#include "tarvel/turn/tool_loop.h"
#include "common/failure/failure.h"
#include "common/http/stream.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::turn {

std::optional<std::string> report_to_model(TurnState& turn, const std::string& current_response,
                                           const std::string& report, std::string_view failure_log) {
    try {
        const FollowUp next = tool_follow_up_call(turn, current_response, report, kFollowUpProvider, kFollowUpModel);
        if (next.succeeded()) return trim(next.reply);
    } catch (const ClientDisconnected&) {
        throw;
    } catch (const std::exception& failure) {
        if (!failure_log.empty()) log_line(std::string(failure_log) + error_text(failure));
    }
    return std::nullopt;
}

}  // namespace irvo::turn
