#include "common/http_client/answer_socket.h"

namespace irvo {

AnswerSocketImpl::AnswerSocketImpl(const Poco::Net::StreamSocket& connection, const Poco::Net::StreamSocket& tcp)
    : Poco::Net::StreamSocketImpl(connection.impl()->sockfd()), connection_(connection), tcp_(tcp) {}

AnswerSocketImpl::~AnswerSocketImpl() {
    reset();  // the descriptor is the connection's to close
}

int AnswerSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    const int got = connection_.receiveBytes(buffer, length, flags);
    if (got == 0 && length > 0) {
        reached_end_ = true;
    }
    return got;
}

int AnswerSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    return connection_.sendBytes(buffer, length, flags);
}

void AnswerSocketImpl::end_unless_answered() {
    if (answered_) return;
    try {
        // A zero linger time makes the close a reset that drops the unsent bytes. Without
        // blocking, TLS sends its closing alert only if there is room, and does not shut the
        // connection down in order first.
        tcp_.setLinger(true, 0);
        tcp_.setBlocking(false);
    } catch (...) {
        // a connection that is closed already sends nothing more
    }
}

void AnswerSocketImpl::close() {
    end_unless_answered();
    reset();
    connection_.close();
}

}  // namespace irvo
