/*
 * Measures text in UTF-16 code units: a code point above 0xFFFF counts two, so U+1F600 alone gives
 * 2.
 */
#include "tarvel/messaging/email_approval_internal.h"
#include "common/text/code_points.h"

namespace irvo::messaging {

std::size_t telegram_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        units += next_code_point(text, pos) > 0xFFFF ? 2 : 1;
    }
    return units;
}

}  // namespace irvo::messaging
