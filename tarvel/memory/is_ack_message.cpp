#include <algorithm>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

// Thumbs-up, OK hand, check mark, folded hands, slight smile, sunglasses, "!" and ".".
constexpr std::u32string_view kAckSymbols = U"\U0001F44D\U0001F44C\u2705\U0001F64F\U0001F642\U0001F60E!.";

// The most characters an acknowledgement has once lower-cased and collapsed ("cool thanks").
constexpr std::size_t kLongestAck = 11;

// Whether the collapsed text would be longer than any acknowledgement. Each character that is
// not white space stays at least one character when lower-cased, and each run of white space
// becomes one blank, so counting them on the trimmed text as it stands gives the least length
// of its collapsed, lower-cased form: the walk ends after twelve of them however long the text.
bool longer_than_any_ack(std::string_view trimmed) {
    std::size_t units = 0;
    bool in_space = false;
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const bool space = irvo::is_space(next_code_point(trimmed, pos));
        if (!space || !in_space) ++units;
        in_space = space;
        if (units > kLongestAck) return true;
    }
    return false;
}

}  // namespace

bool _is_ack_message(std::string_view s) {
    const std::string_view trimmed = trim_view(s);
    if (longer_than_any_ack(trimmed)) {
        return false;
    }
    const std::string text = collapse_white_space(to_lower(trimmed));
    if (text.empty()) {
        return true;
    }
    if (std::find(ACK_WORDS.begin(), ACK_WORDS.end(), text) != ACK_WORDS.end()) {
        return true;
    }
    const std::u32string chars = to_u32(text);
    return chars.size() <= 3 && std::all_of(chars.begin(), chars.end(), [](char32_t c) {
               return kAckSymbols.find(c) != std::u32string_view::npos;
           });
}

}  // namespace irvo::memory
