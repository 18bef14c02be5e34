/*
 * Strips embedded tool-call JSON from an answer, with a fixed sentence in place of a blank result.
 */
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging.h"
#include "common/regex/regex.h"
#include "common/text/white_space.h"

namespace irvo::messaging {

std::string remove_tool_calls(const std::string& answer) {
    // An answer without this marker is returned as it came, not even trimmed.
    if (answer.find(R"({"tool_name")") == std::string::npos) {
        return answer;
    }
    static const Regex tool_call(R"(\{"tool_name".*?\}\})");
    std::string cleaned = trim(tool_call.replace_all(answer, std::string_view("")));
    return cleaned.empty() ? "Let me look that up for you." : cleaned;
}

}  // namespace irvo::messaging
