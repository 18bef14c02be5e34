#include "common/text/unseen_characters.h"

#include <unicode/uchar.h>

#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo {

bool is_invisible(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return is_space(cp) || u_charType(c) == U_FORMAT_CHAR || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool shows_nothing(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!is_invisible(next_code_point(text, pos))) return false;
    }
    return true;
}

}  // namespace irvo
