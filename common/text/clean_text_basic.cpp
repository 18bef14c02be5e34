#include "common/text/clean_text_basic.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

namespace irvo {

// Not sanitize_text: this one folds white space and blank lines and keeps control characters;
// the ingestion stores its text in this form.
std::string clean_text_basic(std::string_view text) {
    if (text.empty()) return {};
    const std::string unified = universal_newlines(text);
    std::string out;
    out.reserve(unified.size());
    std::size_t newline_run = 0;
    bool in_blank_run = false;
    for (char c : unified) {
        if (c == ' ' || c == '\t') {
            if (!in_blank_run) out.push_back(' ');
            in_blank_run = true;
            newline_run = 0;
            continue;
        }
        in_blank_run = false;
        if (c == '\n') {
            // Runs of three or more newlines shrink to two.
            if (++newline_run <= 2) out.push_back('\n');
            continue;
        }
        newline_run = 0;
        out.push_back(c);
    }
    return trim(out);
}

}  // namespace irvo
