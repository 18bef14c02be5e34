/*
 * Formats the client's clock as a prompt section, or gives nothing when the value is unusable.
 */
#include <cmath>
#include <ctime>

#include "tarvel/turn/code_pack_prompt.h"
#include "common/text/english_dates.h"

namespace irvo::turn {

std::optional<std::string> current_time_part(const Json& client_time_ms, const std::string& client_tz) {
    if (!json_truthy(client_time_ms) || !client_time_ms.is_number()) return std::nullopt;
    // Milliseconds become whole seconds, rounded down: 1700000000999 gives 1700000000.
    const double seconds = std::floor(client_time_ms.get<double>() / 1000.0);
    // Years 1 to 9999 only, as a calendar date can show them.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 2.6e11) return std::nullopt;
    // The finite and range checks must stay ahead of this cast, because converting a double that
    // the integer type cannot hold is undefined behaviour.
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&whole, &tm) == nullptr || tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 9999) {
        return std::nullopt;
    }
    return "## CURRENT TIME\nUser's local time: " + format_time("%A, %B %d, %Y at %I:%M %p", tm) + " (" +
           (client_tz.empty() ? std::string("unknown timezone") : client_tz) + ")";
}

}  // namespace irvo::turn
