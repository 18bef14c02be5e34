#pragma once

#include <string>
#include <string_view>

namespace irvo {

// How a streamed answer's body is delimited: in chunks (chunked transfer coding), or, for an
// HTTP/1.0 client, which knows no chunks, by the close of the connection.
enum class StreamFraming { chunked, until_close };

// Appends one piece of the body (not empty: an empty chunk would end a chunked body) to `into`.
void append_framed(std::string& into, std::string_view piece, StreamFraming framing);

// Appends the end of the body: the last chunk, or nothing (the close ends it).
void append_body_end(std::string& into, StreamFraming framing);

}  // namespace irvo
