#pragma once

// The runs of ASCII letters and digits of a text's lower-cased form, read from the text as it
// stands: the query tokens are found in one walk over the query without a lower-cased copy.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/text/code_points.h"

namespace irvo::memory {

// Calls `on_run(run)` for every maximal run of [a-z0-9] in to_lower(decode_utf8_replace(text)),
// from left to right, until it returns false. Besides the ASCII letters and digits only two
// characters lower-case to one of them: KELVIN SIGN (U+212A) to "k", and LATIN CAPITAL LETTER I
// WITH DOT ABOVE (U+0130) to "i" followed by a combining dot, which ends the run. Runs longer
// than `max_run` bytes are passed as their first max_run + 1 bytes (enough to tell that they are
// longer); a malformed byte ends a run as its replacement character does.
template <typename OnRun>
void for_each_token_run(std::string_view text, std::size_t max_run, OnRun&& on_run) {
    std::string run;
    std::size_t length = 0;
    const auto add = [&](char c) {
        if (length++ <= max_run) run.push_back(c);
    };
    const auto end_run = [&] {
        const bool go_on = length == 0 || on_run(std::string_view(run));
        run.clear();
        length = 0;
        return go_on;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            ++pos;
            if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
                add(static_cast<char>(byte));
            } else if (byte >= 'A' && byte <= 'Z') {
                add(static_cast<char>(byte - 'A' + 'a'));
            } else if (!end_run()) {
                return;
            }
            continue;
        }
        const char32_t c = next_code_point(text, pos);
        if (c == 0x212A) {
            add('k');
            continue;
        }
        if (c == 0x0130) add('i');
        if (!end_run()) return;
    }
    end_run();
}

}  // namespace irvo::memory
