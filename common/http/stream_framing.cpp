/*
 * Delimits a streamed body, either with a hex size line and CR LF around each piece or with
 * nothing added.
 */
#include "common/http/stream_framing.h"

#include <cstdio>

namespace irvo {

void append_framed(std::string& into, std::string_view piece, StreamFraming framing) {
    if (framing == StreamFraming::until_close) {
        into.append(piece);
        return;
    }
    // Sixteen hex digits, CR LF and the terminator fit; a 26-byte piece gets "1a".
    char size_line[24];
    const int length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    into.append(size_line, static_cast<std::size_t>(length));
    into.append(piece);
    into.append("\r\n");
}

void append_body_end(std::string& into, StreamFraming framing) {
    if (framing == StreamFraming::chunked) {
        into.append("0\r\n\r\n");
    }
}

}  // namespace irvo
