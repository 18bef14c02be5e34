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

#include "common/http/await_request.h"
#include "common/http/body_reader.h"
#include "common/http/connection_input.h"
#include "common/http/connection_socket.h"
#include "common/http/http_error.h"
#include "common/http/input_socket.h"
#include "common/http/request_head.h"
#include "common/json/json.h"

namespace irvo {
namespace {

using Poco::Net::HTTPResponse;
using std::chrono::milliseconds;

// How long a refused request's remaining bytes are read before the connection closes.
constexpr milliseconds DRAIN_TIME{1000};

milliseconds to_milliseconds(const Poco::Timespan& span) { return milliseconds(span.totalMilliseconds()); }

// Answers a request that could not be read, and ends the connection.
void answer_and_close(Poco::Net::HTTPServerSession& session, int status, const nlohmann::ordered_json& detail) {
    try {
        Poco::Net::HTTPServerResponseImpl response(session);
        response.setVersion(HTTPResponse::HTTP_1_1);
        response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(status));
        response.setKeepAlive(false);
        response.setContentType("application/json");
        const std::string body = dumps_compact({{"detail", detail}});
        response.setContentLength(static_cast<std::streamsize>(body.size()));
        response.send() << body << std::flush;  // no request is attached: sendBuffer would drop the body
    } catch (...) {
        // the client is gone
    }
    session.setKeepAlive(false);
}

// A request that ran out of time on the connection's socket: answered 408 (true); the
// connection ends either way.
bool answer_if_timed_out(Poco::Net::HTTPServerSession& session, const Poco::Net::Socket& connection) {
    if (!request_timed_out(connection)) {
        return false;
    }
    answer_and_close(session, HTTPResponse::HTTP_REQUEST_TIMEOUT, "Request Timeout");
    return true;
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
    core_->slots.begin();
    if (const auto id = core_->registry.enter(socket())) {
        try {
            serve();
        } catch (...) {
            // a connection failure ends this connection only
        }
        core_->registry.leave(*id);
    }
    core_->slots.end();
}

void HttpConnection::serve() {
    // A client that stops reading must not hold a thread forever.
    Poco::Net::HTTPServerParams::Ptr params = core_->params;
    socket().setSendTimeout(Poco::Timespan(60, 0));
    socket().setReceiveTimeout(params->getTimeout());
    socket().setNoDelay(true);
    ConnectionSocketImpl* const timed = connection_socket(socket());
    const int fd = socket().impl()->sockfd();
    // Request heads and bodies are read and checked here, through the connection's own socket
    // (and so within each request's deadline); POCO's session parses only the heads that passed,
    // replayed through `reader`, and writes the answers. The session's socket owns `reader` (POCO
    // counts its references) and goes before `input`.
    ConnectionInput input(socket());
    auto* reader = new InputSocketImpl(input, fd);
    Poco::Net::HTTPServerSession session(Poco::Net::StreamSocket(reader), params);
    for (bool first = true; !core_->registry.stopping(); first = false) {
        // Bytes of a next request (pipelined) may wait in `input` already: they are served at once.
        if (!input.has_buffered()) {
            if (!first && !session.getKeepAlive()) {
                break;
            }
            const milliseconds idle = to_milliseconds(first ? params->getTimeout() : params->getKeepAliveTimeout());
            const auto accepted_at = first && timed != nullptr ? std::optional(timed->accepted_at()) : std::nullopt;
            if (!await_request(fd, core_->slots.pressure_fd(), idle, accepted_at)) {
                break;
            }
        }
        if (!session.hasMoreRequests()) {
            break;
        }
        // The head and the body of this request have one deadline from here.
        if (timed != nullptr) {
            timed->start_request(to_milliseconds(params->getTimeout()));
        }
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
            const bool keep = core_->dispatcher.handle(request, response, body, socket());
            session.setKeepAlive(keep && params->getKeepAlive() && response.getKeepAlive() && session.canKeepAlive());
        } catch (const BadFrame& error) {
            answer_and_close(session, error.status(), error.detail());
            break;
        } catch (const Poco::Net::NoMessageException&) {
            break;
        } catch (const Poco::Net::MessageException& error) {
            if (!answer_if_timed_out(session, socket())) {
                answer_and_close(session, HTTPResponse::HTTP_BAD_REQUEST,
                                 "Invalid or oversized request head: " +
                                     (error.message().empty() ? error.displayText() : error.message()));
            }
            break;
        } catch (const Poco::Exception&) {
            answer_if_timed_out(session, socket());
            break;
        }
        if (timed != nullptr) {
            timed->end_request();
        }
    }
    // The drain, too, has a deadline of its own, however slowly the client sends.
    if (timed != nullptr) {
        timed->start_request(DRAIN_TIME);
    }
    drain_before_close(socket());
}

}  // namespace irvo
