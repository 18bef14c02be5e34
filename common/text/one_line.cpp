#include "common/text/text.h"

namespace irvo {

std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_break = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            in_break = true;
            continue;
        }
        if (in_break) {
            if (c == '\t' || c == ' ') {
                continue;
            }
            out += ' ';
            in_break = false;
        }
        out += c;
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) {
        out.pop_back();
    }
    return out;
}

}  // namespace irvo
