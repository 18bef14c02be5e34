#include "common/http_client/answer_socket.h"

namespace irvo {

AnswerSocketImpl::AnswerSocketImpl(const Poco::Net::StreamSocket& connection)
    : Poco::Net::StreamSocketImpl(connection.impl()->sockfd()), connection_(connection) {}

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

void AnswerSocketImpl::close() {
    reset();
    connection_.close();
}

}  // namespace irvo
