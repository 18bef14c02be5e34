#include "common/text/unseen_characters.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo {

bool is_invisible(char32_t cp) {
    // A blank the size of a letter, which no Unicode property counts as white space or ignorable.
    constexpr char32_t kBraillePatternBlank = 0x2800;
    const auto c = static_cast<UChar32>(cp);
    const std::int8_t category = u_charType(c);
    return is_space(cp) || category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || cp == kBraillePatternBlank ||
           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool shows_nothing(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_invisible(next_code_point(text, pos))) return false;
    }
    return true;
}

}  // namespace irvo
