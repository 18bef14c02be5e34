#include "common/http/connection.h"

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <ostream>
#include <string>

#include "common/json/json.h"

namespace irvo {
namespace {

using Poco::Net::HTTPResponse;

void answer_bad_request(Poco::Net::HTTPServerSession& session, const std::string& why) {
    try {
        Poco::Net::HTTPServerResponseImpl response(session);
        response.setVersion(HTTPResponse::HTTP_1_1);
        response.setStatusAndReason(HTTPResponse::HTTP_BAD_REQUEST);
        response.setKeepAlive(false);
        response.setContentType("application/json");
        const std::string body = dumps_compact({{"detail", "Invalid or oversized request head: " + why}});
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
    Poco::Net::HTTPServerSession session(socket(), params);
    while (!core_->registry.stopping() && session.hasMoreRequests()) {
        try {
            Poco::Net::HTTPServerResponseImpl response(session);
            Poco::Net::HTTPServerRequestImpl request(response, session, params.get());
            response.setDate(Poco::Timestamp());
            response.setVersion(request.getVersion());
            response.setKeepAlive(params->getKeepAlive() && request.getKeepAlive() && session.canKeepAlive());
            const bool keep = core_->dispatcher.handle(request, response);
            session.setKeepAlive(keep && params->getKeepAlive() && response.getKeepAlive() && session.canKeepAlive());
        } catch (const Poco::Net::NoMessageException&) {
            break;
        } catch (const Poco::Net::MessageException& error) {
            answer_bad_request(session, error.message().empty() ? error.displayText() : error.message());
            break;
        }
    }
    drain_before_close(socket());
}

}  // namespace irvo
