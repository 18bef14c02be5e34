// Fuzz target: the frames a front-end client sends on an accepted WebSocket (text, binary and
// continuation frames, pings, pongs and closes, masked or not, any declared length), read message
// by message as a WebSocket route's handler reads them.

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/Net/WebSocketImpl.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "common/http/request.h"
#include "common/http/websocket.h"
#include "fuzz/fed_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto raw = irvo::fuzz::fed_socket(data, size);
    if (!raw) {
        return 0;
    }
    // As the server's upgrade makes it: the accepted connection taken over by a WebSocket that
    // does not mask what it sends.
    Poco::Net::HTTPServerSession session(*raw, new Poco::Net::HTTPServerParams);
    auto* impl = new Poco::Net::WebSocketImpl(static_cast<Poco::Net::StreamSocketImpl*>(raw->impl()), session, false);
    const Poco::Net::StreamSocket upgraded(impl);
    const irvo::Request request("GET", "/ws");
    irvo::WebSocketConnection connection(std::make_unique<Poco::Net::WebSocket>(upgraded), request,
                                         std::chrono::seconds(1));
    // A smaller cap than a route's keeps each run quick; the same code refuses larger messages.
    connection.set_max_message_bytes(256 * 1024);
    for (int message = 0; message < 1024; ++message) {
        const std::optional<std::string> text = connection.receive_text();
        if (!text) {
            break;
        }
        if (text->size() > size) {
            std::abort();
        }
    }
    return 0;
}
