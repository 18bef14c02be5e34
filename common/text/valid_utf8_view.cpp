/*
 * Checks before repairing, so well-formed text is not copied and storage stays untouched.
 */
#include "common/text/utf8_decode.h"

namespace irvo {

std::string_view valid_utf8_view(std::string_view text, std::string& storage) {
    if (is_valid_utf8(text)) return text;
    storage = decode_utf8_replace(text);
    return storage;
}

}  // namespace irvo
