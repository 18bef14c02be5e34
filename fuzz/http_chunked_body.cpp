// Fuzz target: a request body sent in chunks (chunk sizes, extensions, chunk ends, trailers), read
// as the server reads it. What it reads must never be more than the bytes sent.

#include <Poco/Exception.h>

#include <cstdint>
#include <cstdlib>

#include "common/http/body_reader.h"
#include "common/http/connection_input.h"
#include "common/http/http_error.h"
#include "fuzz/fed_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto socket = irvo::fuzz::fed_socket(data, size);
    if (!socket) {
        return 0;
    }
    irvo::ConnectionInput input(*socket);
    irvo::BodyFraming framing;
    framing.kind = irvo::BodyFraming::Kind::chunked;
    std::size_t total = 0;
    try {
        irvo::BodyReader body(input, framing);
        char buffer[1024];
        for (std::size_t got = body.read(buffer, sizeof buffer); got > 0; got = body.read(buffer, sizeof buffer)) {
            total += got;
            if (total > size) {
                std::abort();
            }
        }
    } catch (const irvo::HttpError&) {
        // malformed chunks or an incomplete body: answered 400
    } catch (const Poco::Exception&) {
        // the connection failed
    }
    return 0;
}
