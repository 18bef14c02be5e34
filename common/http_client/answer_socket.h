#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>

namespace irvo {

// The socket an outgoing request's HTTP session talks through: reads and writes go to the
// connection's own socket (plain or TLS), and it remembers whether a read met the end of the
// connection, so that an answer whose framing stops short of its end (a chunked body without its
// last chunk) is told from a whole one. It does not own the descriptor: `connection` closes it.
//
// Its close ends the connection with a reset unless the exchange was marked answered first: what
// the kernel still holds of the request never leaves, and the server learns at once that no more
// comes. The session closes the connection on its own when reading the answer's head fails, and
// again once it is destroyed, so a request given up at any step (a time-out, the caller's stop,
// any failure) is reset, and only one sent whole and answered closes in order.
class AnswerSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    // `tcp` is the connection's TCP socket: `connection` itself, or the one its TLS runs over.
    AnswerSocketImpl(const Poco::Net::StreamSocket& connection, const Poco::Net::StreamSocket& tcp);

    // True once a read found the connection closed by the server.
    bool reached_end() const { return reached_end_; }
    // The request went out whole and its answer was read whole: the close is an orderly one.
    void answered() { answered_ = true; }
    // Unless answered, makes the connection's close a reset, and what is still written to it on
    // the way out (the rest of the session's buffer, a TLS closing alert) wait for no room that a
    // slow server would have to make. The close does it too; call it before the session is
    // destroyed, which writes out its buffer first.
    void end_unless_answered();

    int receiveBytes(void* buffer, int length, int flags = 0) override;
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    void close() override;  // closes the connection

protected:
    ~AnswerSocketImpl() override;

private:
    Poco::Net::StreamSocket connection_;
    Poco::Net::StreamSocket tcp_;
    bool reached_end_ = false;
    bool answered_ = false;
};

}  // namespace irvo
