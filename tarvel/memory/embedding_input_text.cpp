#include "tarvel/memory/memory.h"
#include "common/text/text.h"

namespace irvo::memory {
namespace {

constexpr std::size_t kWholeChars = 8000;
constexpr std::size_t kHeadChars = 5200;
constexpr std::size_t kTailChars = 2800;

// NUL, and the control characters other than tab, line feed and carriage return.
bool is_dropped_control(unsigned char byte) {
    return byte <= 0x08 || byte == 0x0B || byte == 0x0C || (byte >= 0x0E && byte <= 0x1F) || byte == 0x7F;
}

}  // namespace

std::string embedding_input_text(std::string_view text) {
    // ASCII bytes never occur inside a multi-byte UTF-8 sequence, so dropping them by byte is safe.
    std::string cleaned;
    cleaned.reserve(text.size());
    for (const char c : decode_utf8_replace(text)) {
        if (!is_dropped_control(static_cast<unsigned char>(c))) {
            cleaned.push_back(c);
        }
    }
    cleaned = trim(cleaned);
    if (cp_length(cleaned) > kWholeChars) {
        cleaned = cp_prefix(cleaned, kHeadChars) + "\n\n[...TRUNCATED FOR EMBEDDING...]\n\n" +
                  cp_slice(cleaned, -static_cast<std::ptrdiff_t>(kTailChars));
    }
    return cleaned;
}

}  // namespace irvo::memory
