/*
 * Copies a text without most of its control bytes by appending the stretches between them.
 */
#include "common/text/append_without_controls.h"

namespace irvo {
namespace {

// The byte must be unsigned: as a signed char, a UTF-8 byte from 0x80 up would be negative and
// count as below 0x20.
bool is_dropped(unsigned char byte) {
    return byte < 0x20 && byte != '\n' && byte != '\t';
}

}  // namespace

void append_without_controls(std::string& out, std::string_view text) {
    // Runs of kept bytes go over whole.
    std::size_t run = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (is_dropped(static_cast<unsigned char>(text[at]))) {
            out.append(text.substr(run, at - run));
            // The next run starts after the dropped byte: "a\rb" appends "a" here and "b" after
            // the loop.
            run = at + 1;
        }
    }
    out.append(text.substr(run));
}

}  // namespace irvo
