#pragma once

#include <cstdint>

#include "common/http/request.h"

namespace irvo {

// How a request's body is delimited on the connection.
struct BodyFraming {
    enum class Kind { none, length, chunked };

    Kind kind = Kind::none;
    std::uint64_t length = 0;  // Kind::length: the number of bytes (above 0)
};

// The framing a request head declares, by RFC 9112: "Transfer-Encoding: chunked", a
// Content-Length, or no body at all. Throws BadFrame when it cannot be told for sure: both
// headers, a transfer coding list that does not end in a single "chunked", Transfer-Encoding in
// an HTTP/1.0 request, more than one Content-Length, or one that is not a plain decimal number
// that fits 63 bits. Other transfer codings before "chunked" answer 501: the server cannot decode
// them.
BodyFraming body_framing(const HeaderList& fields, int minor_version);

}  // namespace irvo
