#include "common/log.h"
#include "common/text/text.h"

namespace irvo {

std::string log_preview(std::string_view text, std::size_t max_chars) {
    const std::string single = one_line(text);
    const std::size_t length = cp_length(single);
    if (length <= max_chars) {
        return single;
    }
    return cp_prefix(single, max_chars) + "... (" + std::to_string(length) + " chars)";
}

}  // namespace irvo
