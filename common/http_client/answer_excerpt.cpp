#include "common/http_client/http_client.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

namespace irvo {

std::string answer_excerpt(std::string_view text) {
    // Only the start is looked at: a huge body is never copied whole.
    constexpr std::size_t kLookAtBytes = 64 * 1024;
    const std::string_view start = utf8_prefix_within(text, kLookAtBytes);
    const std::string line = one_line(trim(start));
    if (start.size() == text.size() && cp_length(line) <= kAnswerExcerptChars) {
        return line;
    }
    return trim(cp_prefix(line, kAnswerExcerptChars)) + "\u2026";
}

}  // namespace irvo
