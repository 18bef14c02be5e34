/*
 * Accepts a colour only when the whole string matches one pattern, so filter punctuation such as
 * ':' or ',' cannot come along with it.
 */
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

const std::string& checked_color(std::string_view name, const std::string& value) {
    static const Regex kColor(
        R"((?:[A-Za-z]{1,40}|(?:#|0[xX])[0-9A-Fa-f]{6}(?:[0-9A-Fa-f]{2})?)(?:@(?:[0-9]{1,3}(?:\.[0-9]{1,6})?|\.[0-9]{1,6}|0[xX][0-9A-Fa-f]{2}))?)");
    if (!is_valid_utf8(value) || !kColor.is_full_match(value)) {
        throw VideoError(std::string(name) + " must be a colour name or #RRGGBB, optionally with @opacity");
    }
    return value;
}

}  // namespace irvo::services::video
