#include "common/http/connection.h"

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include <fcntl.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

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
constexpr milliseconds kDrainTime{1000};
// The most a refused client's remaining bytes are read and dropped before its connection closes,
// and the longest wait for each of their reads.
constexpr int kMaxDrainedBytes = 1 << 20;
constexpr std::chrono::seconds kDrainReadWait{1};

milliseconds to_milliseconds(const Poco::Timespan& span) {
    return milliseconds(span.totalMilliseconds());
}

void set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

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
        socket.setReceiveTimeout(Poco::Timespan(static_cast<long>(kDrainReadWait.count()), 0));
        char buffer[16384];
        for (int total = 0, got = 0; total < kMaxDrainedBytes; total += got) {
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

HttpConnection::HttpConnection(Poco::Net::StreamSocket socket, std::shared_ptr<ServerCore> core)
    : core_(std::move(core)),
      socket_(std::move(socket)),
      timed_(connection_socket(socket_)),
      fd_(socket_.impl()->sockfd()),
      input_(socket_),
      reader_(new InputSocketImpl(input_, fd_)),
      session_(Poco::Net::StreamSocket(reader_), core_->params) {
    // A client that stops reading must not hold a thread forever: a write that waits this long
    // ends the connection (InputSocketImpl).
    socket_.setSendTimeout(Poco::Timespan(static_cast<long>(core_->send_timeout.count()), 0));
    socket_.setReceiveTimeout(core_->params->getTimeout());
    socket_.setNoDelay(true);
    deadline_ = Clock::now() + to_milliseconds(core_->params->getTimeout());
    ++core_->open_connections;
    registry_id_ = core_->registry.enter(socket_);
}

HttpConnection::~HttpConnection() {
    if (registry_id_) {
        core_->registry.leave(*registry_id_);
    }
    --core_->open_connections;
}

HttpConnection::Intake HttpConnection::take_input() {
    const bool had_bytes = input_.has_buffered();
    const bool open = input_.receive_waiting();
    if (!had_bytes && input_.has_buffered() && !request_began_) {
        // The request's head and body have one deadline from its first byte.
        request_began_ = Clock::now();
        deadline_ = *request_began_ + to_milliseconds(core_->params->getTimeout());
    }
    // A client may close its side once it has sent its request: the request is still answered.
    if (input_.head_ready()) {
        return Intake::head_ready;
    }
    return open ? Intake::waiting : Intake::closed;
}

HttpConnection::Next HttpConnection::serve() {
    try {
        while (!core_->registry.stopping() && registry_id_) {
            // An answer that closed the connection ends it, whatever bytes the client sent on.
            if (!first_ && !session_.getKeepAlive()) {
                break;
            }
            if (!input_.has_buffered()) {
                // Rest until the next request, in the loop.
                request_began_.reset();
                deadline_ = Clock::now() + to_milliseconds(core_->params->getKeepAliveTimeout());
                return Next::wait;
            }
            if (!input_.head_ready()) {
                // A pipelined request whose head is still on its way: the loop reads the rest.
                if (!request_began_) {
                    request_began_ = Clock::now();
                    deadline_ = *request_began_ + to_milliseconds(core_->params->getTimeout());
                }
                return Next::wait;
            }
            const Step step = serve_one();
            if (step == Step::write_rest) {
                return Next::write_answer;
            }
            if (step == Step::close) {
                break;
            }
        }
    } catch (...) {
        // a connection failure ends this connection only
    }
    rest_.reset();
    close_gracefully();
    return Next::close;
}

void HttpConnection::answer_written() {
    if (rest_ && rest_->ended_short()) {
        session_.setKeepAlive(false);  // the answer could not be finished: only the close ends it
    }
    rest_.reset();
    set_blocking(fd_, true);
}

// Serves the request whose head is buffered.
HttpConnection::Step HttpConnection::serve_one() {
    Poco::Net::HTTPServerParams::Ptr params = core_->params;
    if (!session_.hasMoreRequests()) {
        return Step::close;
    }
    // The head and the body of this request have one deadline from its first byte.
    const Clock::time_point began = request_began_.value_or(Clock::now());
    request_began_.reset();
    first_ = false;
    if (timed_ != nullptr) {
        const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        timed_->start_request(std::max(milliseconds(0), to_milliseconds(params->getTimeout()) - spent));
    }
    try {
        const std::optional<RequestHead> head = read_request_head(input_);
        if (!head) {
            return Step::close;
        }
        reader_->replay(head->canonical());
        Poco::Net::HTTPServerResponseImpl response(session_);
        Poco::Net::HTTPServerRequestImpl request(response, session_, params.get());
        BodyReader body(input_, head->framing);
        response.setDate(Poco::Timestamp());
        response.setVersion(request.getVersion());
        response.setKeepAlive(params->getKeepAlive() && request.getKeepAlive() && session_.canKeepAlive());
        const bool keep = core_->dispatcher.handle(request, response, body, socket_, rest_);
        session_.setKeepAlive(keep && params->getKeepAlive() && response.getKeepAlive() && session_.canKeepAlive());
    } catch (const BadFrame& error) {
        answer_and_close(session_, error.status(), error.detail());
        return Step::close;
    } catch (const Poco::Net::NoMessageException&) {
        return Step::close;
    } catch (const Poco::Net::MessageException& error) {
        if (!answer_if_timed_out(session_, socket_)) {
            answer_and_close(session_, HTTPResponse::HTTP_BAD_REQUEST,
                             "Invalid or oversized request head: " +
                                 (error.message().empty() ? error.displayText() : error.message()));
        }
        return Step::close;
    } catch (const Poco::Exception&) {
        answer_if_timed_out(session_, socket_);
        return Step::close;
    }
    if (timed_ != nullptr) {
        timed_->end_request();
    }
    return send_answer();
}

// Sends the answer the dispatcher left, as far as the client takes it now; the rest, if any, is
// the AnswerWriter's to send.
HttpConnection::Step HttpConnection::send_answer() {
    if (!rest_) {
        return Step::next;  // answered in place (a stream), or not at all
    }
    set_blocking(fd_, false);
    switch (rest_->send_some(fd_, std::numeric_limits<std::uint64_t>::max())) {
        case PendingAnswer::Progress::done:
            answer_written();
            return Step::next;
        case PendingAnswer::Progress::blocked:
        case PendingAnswer::Progress::resting:
            return Step::write_rest;
        case PendingAnswer::Progress::failed:
            break;
    }
    rest_.reset();
    set_blocking(fd_, true);
    session_.setKeepAlive(false);
    return Step::close;
}

void HttpConnection::close_gracefully() {
    // The drain, too, has a deadline of its own, however slowly the client sends.
    if (timed_ != nullptr) {
        timed_->start_request(kDrainTime);
    }
    drain_before_close(socket_);
}

}  // namespace irvo
