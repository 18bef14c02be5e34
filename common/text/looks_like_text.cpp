#include "common/text/text.h"

namespace irvo {

bool looks_like_text(std::string_view bytes) {
    // The start of a file tells its kind: archives, media and other binary formats hold NUL
    // bytes or long stretches of bytes that are not UTF-8 early on.
    constexpr std::size_t kSample = 64 * 1024;
    const std::string_view sample = bytes.substr(0, kSample);
    std::size_t invalid = 0;
    for (std::size_t pos = 0; pos < sample.size();) {
        if (sample[pos] == '\0') return false;
        const std::size_t length = utf8_sequence_length(sample, pos);
        if (length == 0) {
            // A sequence cut by the end of the sample is no sign of binary content.
            if (sample.size() < bytes.size() && sample.size() - pos < 4) break;
            ++invalid;
            ++pos;
        } else {
            pos += length;
        }
    }
    return invalid * 10 <= sample.size();
}

}  // namespace irvo
