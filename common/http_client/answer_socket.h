#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace irvo {

// The socket an outgoing request's HTTP session talks through: reads and writes go to the
// connection's own socket (plain or TLS), and it remembers whether a read met the end of the
// connection, so that an answer whose framing stops short of its end (a chunked body without its
// last chunk) is told from a whole one. It does not own the descriptor: `connection` closes it.
class AnswerSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit AnswerSocketImpl(const Poco::Net::StreamSocket& connection);

    // True once a read found the connection closed by the server.
    bool reached_end() const { return reached_end_; }

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    void close() override;  // closes the connection

protected:
    ~AnswerSocketImpl() override;

private:
    Poco::Net::StreamSocket connection_;
    bool reached_end_ = false;
};

}  // namespace irvo
