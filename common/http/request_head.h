#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/http/body_framing.h"
#include "common/http/connection_input.h"
#include "common/http/request.h"

namespace irvo {

// The limits of a request head (POCO's own, so that its parser takes every head we pass on).
inline constexpr std::size_t kMaxMethodBytes = 32;
inline constexpr std::size_t kMaxTargetBytes = 16384;
inline constexpr std::size_t kMaxHeaderFields = 100;

// A request line and its header fields, as read and checked by the server.
struct RequestHead {
    std::string method;
    std::string target;
    int minor_version = 1;  // HTTP/1.<minor_version>
    HeaderList fields;      // in the order sent, values without their surrounding blanks
    BodyFraming framing;

    // The head as POCO's parser is given it: CR LF line ends, one blank between the parts of
    // the request line, "name: value" fields, and HTTP/1.1 for any HTTP/1.x above 1.0.
    std::string canonical() const;
};

// Reads one request head off the connection and checks it against RFC 9112: "METHOD target
// HTTP/1.x" with single blanks, header lines "name: value" with no blank before the colon and no
// folded line, at most one Host (exactly one in HTTP/1.1), and a body framing that can be told
// for sure (see body_framing). A few empty lines before the request line are skipped. nullopt
// when the client closes before a head is complete. Throws BadFrame for a head that breaks
// these rules or the limits above; Poco::TimeoutException and Poco::Net::NetException pass.
std::optional<RequestHead> read_request_head(ConnectionInput& input);

}  // namespace irvo
