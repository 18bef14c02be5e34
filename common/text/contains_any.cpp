#include <algorithm>

#include "common/text/text.h"

namespace irvo {

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    return std::ranges::any_of(phrases,
                               [text](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

}  // namespace irvo
