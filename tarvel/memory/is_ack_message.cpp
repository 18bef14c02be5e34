#include <algorithm>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/text.h"

namespace irvo::memory {
namespace {

// Thumbs-up, OK hand, check mark, folded hands, slight smile, sunglasses, "!" and ".".
constexpr std::u32string_view kAckSymbols = U"\U0001F44D\U0001F44C\u2705\U0001F64F\U0001F642\U0001F60E!.";

}  // namespace

bool _is_ack_message(std::string_view s) {
    const std::string text = collapse_white_space(to_lower(trim(s)));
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
