#include <array>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/contains_any.h"
#include "common/text/white_space.h"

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

// The longest text that a recall phrase or a question mark must decide: any longer one gets recall
// (unless it is an acknowledgement) whatever it holds, so a long message is not read past its
// first characters.
constexpr std::size_t kShortStatement = 19;

bool longer_than(std::string_view text, std::size_t chars) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); next_code_point(text, pos)) {
        if (++count > chars) return true;
    }
    return false;
}

}  // namespace

bool _should_use_vector_recall(std::string_view user_text) {
    const std::string_view text = trim_view(user_text);
    if (_is_ack_message(text)) {
        return false;
    }
    if (longer_than(text, kShortStatement)) {
        return true;
    }
    return contains_any(to_lower(text), kRecallPhrases) || text.find('?') != std::string_view::npos;
}

}  // namespace irvo::memory
