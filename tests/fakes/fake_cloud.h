#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client/http_client.h"

namespace Poco {
class ThreadPool;
namespace Net {
class HTTPServer;
}
}  // namespace Poco

namespace irvo::fakes {

// One piece of a streamed reply, written and flushed after its delay.
struct FakeChunk {
    std::chrono::milliseconds delay{0};
    std::string data;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};  // before the status line is sent
    HttpHeaders headers;
    // When not empty, the reply is sent with chunked transfer encoding, one chunk per entry,
    // instead of `body`.
    std::vector<FakeChunk> chunks;
};

struct RecordedRequest {
    std::string method;
    std::string path;  // with the query, as sent
    HttpHeaders headers;
    std::string body;  // raw bytes

    // Value of the first header with this name (case ignored), "" when there is none.
    std::string header(std::string_view name) const;
};

// The cloud service for tests: an HTTP server on a free loopback port, started by the
// constructor and stopped by the destructor (delayed replies are cut short). Unscripted
// requests get 404 with {"detail":"Not Found"}. All members may be called from any thread.
class FakeCloud {
public:
    FakeCloud();
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string base_url() const;
    std::uint16_t port() const;

    // Answers every request with this method and path (query ignored).
    void on(const std::string& method, const std::string& path, FakeReply reply);
    // Answers the next requests with these replies, one each and in order; once they are used
    // up, the reply given to on() answers, or 404 when there is none.
    void on_sequence(const std::string& method, const std::string& path, std::vector<FakeReply> replies);

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::unique_ptr<Poco::ThreadPool> pool_;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
    std::uint16_t port_ = 0;
};

// A reply with this status, body and content type.
FakeReply fake_reply(int status, std::string body, std::string content_type = "application/json");

}  // namespace irvo::fakes
