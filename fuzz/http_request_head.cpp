// Fuzz target: the request heads a client sends on one connection, read and checked by the server,
// each followed by its body as the head frames it (fixed length or chunks), as pipelined requests
// are. Every head the server accepts must be one that POCO's parser takes in its canonical form.

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "common/http/body_reader.h"
#include "common/http/connection_input.h"
#include "common/http/http_error.h"
#include "common/http/request_head.h"
#include "fuzz/fed_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto socket = irvo::fuzz::fed_socket(data, size);
    if (!socket) {
        return 0;
    }
    irvo::ConnectionInput input(*socket);
    try {
        for (int request = 0; request < 64; ++request) {
            const std::optional<irvo::RequestHead> head = irvo::read_request_head(input);
            if (!head) {
                break;
            }
            std::istringstream canonical(head->canonical());
            Poco::Net::HTTPRequest parsed;
            try {
                parsed.read(canonical);
            } catch (const Poco::Exception& error) {
                std::fprintf(stderr, "POCO refuses an accepted head: %s\n%s", error.displayText().c_str(),
                             head->canonical().c_str());
                std::abort();
            }
            irvo::BodyReader body(input, head->framing);
            char buffer[4096];
            while (body.read(buffer, sizeof buffer) > 0) {
            }
        }
    } catch (const irvo::HttpError&) {
        // a refused head or body: the server answers it and closes
    } catch (const Poco::Exception&) {
        // the connection failed
    }
    return 0;
}
