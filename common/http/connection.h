#pragma once

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <memory>

#include "common/http/connection_registry.h"
#include "common/http/connection_slots.h"
#include "common/http/dispatcher.h"

namespace irvo {

// What every connection of one server shares.
struct ServerCore {
    ServerCore(const Application& app, int port, Poco::Net::HTTPServerParams::Ptr server_params)
        : dispatcher(app, port),
          slots(server_params->getMaxThreads(), server_params->getMaxQueued()),
          params(std::move(server_params)) {}

    Dispatcher dispatcher;
    ConnectionRegistry registry;
    ConnectionSlots slots;
    Poco::Net::HTTPServerParams::Ptr params;
};

// One client connection: reads requests one after another (keep-alive and pipelined) and hands
// each to the dispatcher. A request head or body framing that breaks HTTP/1.1's rules is answered
// 400 (501 for an unknown transfer coding) with a `detail`, and the connection closes; so is a
// request whose head and body do not arrive within the server's request time-out, with 408.
// Between requests it waits at most the keep-alive time, and not at all while other connections
// wait for a thread.
class HttpConnection : public Poco::Net::TCPServerConnection {
public:
    HttpConnection(const Poco::Net::StreamSocket& socket, std::shared_ptr<ServerCore> core)
        : Poco::Net::TCPServerConnection(socket), core_(std::move(core)) {}

    void run() override;

private:
    void serve();

    std::shared_ptr<ServerCore> core_;
};

class HttpConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit HttpConnectionFactory(std::shared_ptr<ServerCore> core) : core_(std::move(core)) {}

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        return new HttpConnection(socket, core_);
    }

private:
    std::shared_ptr<ServerCore> core_;
};

}  // namespace irvo
