#include "common/http/connection.h"

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <optional>
#include <ostream>
#include <string>

#include "common/http/body_reader.h"
#include "common/http/connection_input.h"
#include "common/http/http_error.h"
#include "common/http/input_socket.h"
#include "common/http/request_head.h"
#include "common/json/json.h"

namespace irvo {
namespace {

using Poco::Net::HTTPResponse;

void answer_bad_frame(Poco::Net::HTTPServerSession& session, const BadFrame& error) {
    try {
        Poco::Net::HTTPServerResponseImpl response(session);
        response.setVersion(HTTPResponse::HTTP_1_1);
        response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(error.status()));
        response.setKeepAlive(false);
        response.setContentType("application/json");
        const std::string body = dumps_compact({{"detail", error.detail()}});
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body << std::flush;  // no request is attached: sendBuffer would drop the body
    } catch (...) {
        // the client is gone
    }
    session.setKeepAlive(false);
}

// Before closing a connection whose client is still sending (a refused head or body), read and
// drop a bounded amount of it, so that the close does not reset the connection before the
// client has read the answer.
void drain_before_close(Poco::Net::StreamSocket& socket) {
    try {
        if (socket.available() <= 0) {
            return;
        }
        socket.shutdownSend();
        socket.setReceiveTimeout(Poco::Timespan(1, 0));
        char buffer[16384];
        for (int total = 0, got = 0; total < (1 << 20); total += got) {
            got = socket.receiveBytes(buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
        }
    } catch (...) {
        // gone already
    }
}

}  // namespace

void HttpConnection::run() {
    const auto id = core_->registry.enter(socket());
    if (!id) {
        return;
    }
    try {
        serve();
    } catch (...) {
        // a connection failure ends this connection only
    }
    core_->registry.leave(*id);
}

void HttpConnection::serve() {
    // A client that stops reading must not hold a thread forever.
    Poco::Net::HTTPServerParams::Ptr params = core_->params;
    socket().setSendTimeout(Poco::Timespan(60, 0));
    // A request head or body that stops arriving ends the connection after this long.
    socket().setReceiveTimeout(params->getTimeout());
    socket().setNoDelay(true);
    // Request heads and bodies are read and checked here; POCO's session parses only the heads
    // that passed, replayed through `reader`, and writes the answers. The session's socket owns
    // `reader` (POCO counts its references) and goes before `input`.
    ConnectionInput input(socket());
    auto* reader = new InputSocketImpl(input, socket().impl()->sockfd());
    Poco::Net::HTTPServerSession session(Poco::Net::StreamSocket(reader), params);
    while (!core_->registry.stopping() && session.hasMoreRequests()) {
        try {
            const std::optional<RequestHead> head = read_request_head(input);
            if (!head) {
                break;
            }
            reader->replay(head->canonical());
            Poco::Net::HTTPServerResponseImpl response(session);
            Poco::Net::HTTPServerRequestImpl request(response, session, params.get());
            BodyReader body(input, head->framing);
            response.setDate(Poco::Timestamp());
            response.setVersion(request.getVersion());
            response.setKeepAlive(params->getKeepAlive() && request.getKeepAlive() && session.canKeepAlive());
            const bool keep = core_->dispatcher.handle(request, response, body);
            session.setKeepAlive(keep && params->getKeepAlive() && response.getKeepAlive() && session.canKeepAlive());
        } catch (const BadFrame& error) {
            answer_bad_frame(session, error);
            break;
        } catch (const Poco::Net::NoMessageException&) {
            break;
        } catch (const Poco::Net::MessageException& error) {
            answer_bad_frame(session, BadFrame("Invalid or oversized request head: " +
                                               (error.message().empty() ? error.displayText() : error.message())));
            break;
        }
    }
    drain_before_close(socket());
}

}  // namespace irvo
