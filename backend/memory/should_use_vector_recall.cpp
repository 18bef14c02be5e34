/*
 * Decides from the message alone whether to search by vector: an acknowledgement rules it out
 * first, then a phrase, a question mark or enough length suffices.
 */
#include <array>

#include "backend/memory/memory.h"
#include "common/text/text.h"

namespace irvo::memory {
namespace {

constexpr std::array<std::string_view, 11> kRecallPhrases = {
    "remember", "recall",     "what did we", "last time", "previous",
    "earlier",  "we decided", "we agreed",   "you said",  "resume",
    "continue where we left off",
};

}  // namespace

bool _should_use_vector_recall(std::string_view user_text) {
    const std::string text = trim(user_text);
    if (_is_ack_message(text)) {
        return false;
    }
    const std::string lowered = to_lower(text);
    // Plain substring test, so "recall" is also found inside "recalled".
    for (std::string_view phrase : kRecallPhrases) {
        if (lowered.find(phrase) != std::string::npos) {
            return true;
        }
    }
    if (text.find('?') != std::string::npos) {
        return true;
    }
    // Counts code points after trimming: 19 give false, 20 give true.
    return cp_length(text) > 19;
}

}  // namespace irvo::memory
