/*
 * Looks for fixed help phrases in a normalized message by plain substring search, logging the text
 * and then the outcome.
 */
#include "common/text/uncalled/uncalled.h"

#include <array>

#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/py_repr.h"
#include "common/text/white_space.h"

namespace irvo {

bool is_help_question(std::string_view message) {
    // The search is case-sensitive, so the phrases below must stay lower case to match this text.
    const std::string text = to_lower(trim(message));
    log_line("[HELP CHECK] text='" + cp_prefix(text, 50) + "' patterns checking...");
    // Blank messages leave after the first log line, without a result line.
    if (text.empty()) return false;
    static constexpr std::array<std::string_view, 6> kPhrases = {"what can you do",      "help me with irvo",
                                                                 "help me set up",       "help me setup",
                                                                 "how do projects work", "how do chats work"};
    bool result = false;
    for (std::string_view phrase : kPhrases) {
        // "Please help me setup" matches; "help  me setup" with two blanks does not.
        if (text.find(phrase) != std::string::npos) {
            result = true;
            break;
        }
    }
    log_line(std::string("[HELP CHECK] result=") + std::string(bool_text(result)));
    return result;
}

}  // namespace irvo
