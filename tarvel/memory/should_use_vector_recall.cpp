#include <array>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/text.h"

namespace irvo::memory {
namespace {

constexpr std::array<std::string_view, 11> kRecallPhrases = {
    "remember",
    "recall",
    "what did we",
    "last time",
    "previous",
    "earlier",
    "we decided",
    "we agreed",
    "you said",
    "resume",
    "continue where we left off",
};

}  // namespace

bool _should_use_vector_recall(std::string_view user_text) {
    const std::string text = trim(user_text);
    if (_is_ack_message(text)) {
        return false;
    }
    if (contains_any(to_lower(text), kRecallPhrases)) {
        return true;
    }
    return text.find('?') != std::string::npos || cp_length(text) > 19;
}

}  // namespace irvo::memory
