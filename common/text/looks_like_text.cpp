#include "common/text/code_points.h"
#include "common/text/text_file_decoder.h"

namespace irvo {
namespace {

// The start of a file tells its kind: archives, media and other binary formats hold NUL bytes or
// long stretches of bytes that are not text early on.
constexpr std::size_t kSample = 64 * 1024;

// The sample of a file that marks itself UTF-16 judged by its text: no U+0000, and at most one
// character in ten U+FFFD (a surrogate without its partner). `decoder` has read the mark.
bool utf16_looks_like_text(std::string_view bytes, TextFileDecoder& decoder) {
    std::string text = decoder.feed(bytes.substr(2, kSample - 2));
    if (bytes.size() <= kSample) text += decoder.finish();
    std::size_t characters = 0;
    std::size_t replaced = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = next_code_point(text, pos);
        if (cp == 0) return false;
        if (cp == U'\uFFFD') ++replaced;
        ++characters;
    }
    return replaced * 10 <= characters;
}

}  // namespace

bool looks_like_text(std::string_view bytes) {
    // Two bytes tell a UTF-16 mark.
    TextFileDecoder decoder;
    decoder.feed(bytes.substr(0, 2));
    if (decoder.is_utf16()) return utf16_looks_like_text(bytes, decoder);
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
