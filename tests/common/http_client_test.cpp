#include <gtest/gtest.h>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/http_client/http_client.h"
#include "common/http_client/uncalled/uncalled.h"
#include "common/process/process.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_certificate.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using irvo::HttpClientError;
using irvo::HttpOptions;
using irvo::fakes::FakeCloud;
using irvo::fakes::FakeReply;

namespace fs = std::filesystem;

HttpClientError::Kind failure_kind(const std::function<void()>& call, std::string* message = nullptr) {
    try {
        call();
    } catch (const HttpClientError& e) {
        if (message != nullptr) *message = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no HttpClientError";
    return HttpClientError::Kind::Protocol;
}

// A loopback server (plain, or TLS with the given context) that takes one connection at a time
// and reads what the client sends at most `bytes_per_second` (0: nothing; none: as fast as it
// can), through a small receive buffer so that the client's writes wait for it, and counts the
// bytes it read. A request it has read whole is answered 200 "ok"; told to answer at once, it
// sends, as soon as it has a request's head, the head of a 200 and the start of a body it never
// finishes. Once told to drain, it reads as fast as it can until the connection ends, and tells
// whether the client reset it.
class SlowReader {
public:
    explicit SlowReader(std::optional<std::size_t> bytes_per_second, Poco::Net::Context::Ptr tls = nullptr)
        : socket_(listening(tls)), tls_(tls), rate_(bytes_per_second), thread_([this] { run(); }) {}
    ~SlowReader() {
        stop_ = true;
        thread_.join();
        socket_.close();
    }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;

    std::string url(const std::string& path) const {
        return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(socket_.address().port()) + path;
    }
    std::uint64_t received() const { return received_; }
    void answer_at_once() { answer_at_once_ = true; }
    void drain() { draining_ = true; }
    // Waits for the connection to end; whether it did within `limit`.
    bool wait_for_end(std::chrono::milliseconds limit) const {
        return irvo::test::eventually([this] { return ended_.load(); }, limit);
    }
    bool ended_by_reset() const { return reset_; }
    // Whether a request was read whole (and answered).
    bool answered() const { return answered_; }

private:
    static Poco::Net::ServerSocket listening(const Poco::Net::Context::Ptr& tls) {
        const Poco::Net::SocketAddress address("127.0.0.1", 0);
        Poco::Net::ServerSocket socket = tls ? Poco::Net::ServerSocket(Poco::Net::SecureServerSocket(address, 64, tls))
                                             : Poco::Net::ServerSocket(address);
        // Taken over by each connection before its first window is offered.
        socket.setReceiveBufferSize(16384);
        return socket;
    }

    void run() {
        while (!stop_) {
            try {
                if (!socket_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ)) continue;
                Poco::Net::StreamSocket client = socket_.acceptConnection();
                serve(client);
            } catch (...) {
                // a handshake that failed: the next connection is served
            }
        }
    }

    void serve(Poco::Net::StreamSocket& client) {
        if (tls_) {
            client.setReceiveTimeout(Poco::Timespan(10, 0));
            Poco::Net::SecureStreamSocket(client).completeHandshake();
        }
        client.setReceiveTimeout(Poco::Timespan(0, 20000));
        std::string head;
        std::optional<std::uint64_t> body_left;  // once the head is read whole
        double allowance = 0;                    // bytes the pace allows now
        auto last = std::chrono::steady_clock::now();
        char buffer[65536];
        while (!stop_) {
            std::size_t budget = sizeof buffer;
            if (rate_ && !draining_) {
                const auto now = std::chrono::steady_clock::now();
                allowance = std::min(
                    allowance + static_cast<double>(*rate_) * std::chrono::duration<double>(now - last).count(),
                    std::max(static_cast<double>(*rate_) / 20, 1.0));
                last = now;
                budget = std::min(budget, static_cast<std::size_t>(allowance));
                if (budget == 0) {
                    std::this_thread::sleep_for(5ms);
                    continue;
                }
            }
            int got = 0;
            try {
                got = client.receiveBytes(buffer, static_cast<int>(budget));
            } catch (const Poco::TimeoutException&) {
                continue;
            } catch (...) {
                reset_ = true;
                break;
            }
            if (got <= 0) break;
            received_ += static_cast<std::uint64_t>(got);
            allowance -= got;
            std::string_view bytes(buffer, static_cast<std::size_t>(got));
            if (!body_left) {
                head.append(bytes);
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                const std::size_t length = head.find("Content-Length: ");
                body_left = length < end ? std::stoull(head.substr(length + 16)) : 0;
                bytes = std::string_view(head).substr(end + 4);
                if (answer_at_once_) {
                    const std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nok";
                    client.sendBytes(start.data(), static_cast<int>(start.size()));
                }
            }
            if (*body_left == 0) continue;  // answered
            *body_left -= std::min<std::uint64_t>(*body_left, bytes.size());
            if (*body_left == 0 && !answer_at_once_) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
                client.sendBytes(answer.data(), static_cast<int>(answer.size()));
                answered_ = true;
            }
        }
        ended_ = true;
    }

    Poco::Net::ServerSocket socket_;
    Poco::Net::Context::Ptr tls_;
    std::optional<std::size_t> rate_;
    std::atomic<std::uint64_t> received_{0};
    std::atomic<bool> answer_at_once_{false};
    std::atomic<bool> draining_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> reset_{false};
    std::atomic<bool> answered_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HttpClient, PostSendsBodyAndHeadersExactly) {
    FakeCloud cloud;
    FakeReply reply;
    reply.status = 201;
    reply.body = R"({"ok": true})";
    reply.headers = {{"X-Reply", "yes"}};
    cloud.on("POST", "/api/local/chat", reply);

    HttpOptions options;
    options.bearer_key = "key-123";
    options.headers = {{"X-Irvo-Pack", "general"}};
    const std::string body = "{\"messages\": [{\"role\": \"user\", \"content\": \"h\\u00e9\"}]}";
    auto response = irvo::http_post_json(cloud.base_url() + "/api/local/chat?x=1", body, options);

    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"({"ok": true})");
    EXPECT_EQ(response_header(response, "x-reply"), "yes");
    EXPECT_EQ(response_header(response, "content-type"), "application/json");

    auto log = cloud.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/api/local/chat?x=1");
    EXPECT_EQ(log[0].body, body);
    EXPECT_EQ(log[0].header("Authorization"), "Bearer key-123");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("X-Irvo-Pack"), "general");
}

// A body written as it goes out arrives whole, with the length it announced; one that gives
// more or fewer bytes than it announced is refused before the server has it whole (it takes no
// request), and the call does not wait for an answer.
TEST(HttpClient, ABodyWrittenAsItGoesOutIsHeldToItsAnnouncedLength) {
    FakeCloud cloud;
    cloud.on("POST", "/api/local/chat", FakeReply{});
    const std::vector<std::string> pieces = {"{\"a\": \"", std::string(300 * 1024, 'x'), "\"}", ""};
    const auto write_pieces = [&pieces](const std::function<void(std::string_view)>& put) {
        for (const std::string& piece : pieces) put(piece);
    };
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;

    auto response = irvo::http_request("POST", cloud.base_url() + "/api/local/chat",
                                       irvo::HttpRequestBody{whole.size(), write_pieces}, "application/json", {});
    EXPECT_EQ(response.status, 200);
    auto log = cloud.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].body, whole);
    EXPECT_EQ(log[0].header("Content-Length"), std::to_string(whole.size()));
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");

    // Short by a byte, over by a byte inside the last piece, and whole before a piece of more.
    const struct {
        std::uint64_t announced;
        std::vector<std::string> pieces;
    } wrong[] = {{whole.size() - 1, pieces}, {whole.size() + 1, pieces}, {whole.size(), {whole, "x"}}};
    for (const auto& [announced, given] : wrong) {
        SlowReader server(std::nullopt);
        const auto write_given = [&given](const std::function<void(std::string_view)>& put) {
            for (const std::string& piece : given) put(piece);
        };
        std::string message;
        EXPECT_EQ(failure_kind(
                      [&] {
                          irvo::http_request("POST", server.url("/api/local/chat"),
                                             irvo::HttpRequestBody{announced, write_given}, "application/json", {});
                      },
                      &message),
                  HttpClientError::Kind::BadRequest)
            << announced;
        EXPECT_NE(message.find("did not give the " + std::to_string(announced) + " bytes it announced"),
                  std::string::npos)
            << message;
        // Once the connection has ended, the server never had the request whole.
        EXPECT_TRUE(server.wait_for_end(60s));
        EXPECT_FALSE(server.answered()) << announced << " bytes announced, " << given.size() << " pieces";
    }
}

TEST(HttpClient, GetRawPostSequencesAndErrorStatuses) {
    FakeCloud cloud;
    FakeReply first;
    first.status = 503;
    first.body = "busy";
    FakeReply second;
    second.body = "second";
    FakeReply standing;
    standing.body = "standing";
    cloud.on_sequence("GET", "/status", {first, second});
    cloud.on("GET", "/status", standing);

    EXPECT_EQ(irvo::http_get(cloud.base_url() + "/status").status, 503);  // answered, not thrown
    EXPECT_EQ(irvo::http_get(cloud.base_url() + "/status").body, "second");
    EXPECT_EQ(irvo::http_get(cloud.base_url() + "/status").body, "standing");
    EXPECT_EQ(irvo::http_get(cloud.base_url() + "/status").body, "standing");

    auto missing = irvo::http_get(cloud.base_url() + "/nowhere");
    EXPECT_EQ(missing.status, 404);

    const std::string bytes("\x00\x01\xff raw", 7);
    irvo::http_request("POST", cloud.base_url() + "/upload", bytes, "application/octet-stream", {});
    auto log = cloud.requests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].header("Authorization"), "");
    EXPECT_EQ(log[5].body, bytes);
    EXPECT_EQ(log[5].header("Content-Type"), "application/octet-stream");
}

TEST(HttpClient, SendsThePathAsEncodedByTheCaller) {
    FakeCloud cloud;
    irvo::http_get(cloud.base_url() + "/api/local/gmail/message/a%2Fb%20c%26d%3Fe?days=1%26x");
    irvo::http_get(cloud.base_url() + "/a b/\u00e9");  // characters the caller left unencoded
    irvo::http_get(cloud.base_url() + "?q=1");
    auto log = cloud.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].path, "/api/local/gmail/message/a%2Fb%20c%26d%3Fe?days=1%26x");
    EXPECT_EQ(log[1].path, "/a%20b/%C3%A9");
    EXPECT_EQ(log[2].path, "/?q=1");
}

TEST(HttpClient, ReadsStreamedReplies) {
    FakeCloud cloud;
    FakeReply stream;
    stream.content_type = "text/event-stream";
    stream.chunks = {{0ms, "data: one\n\n"}, {50ms, "data: two\n\n"}, {50ms, "data: [DONE]\n\n"}};
    cloud.on("POST", "/api/local/chat", stream);
    auto response = irvo::http_post_json(cloud.base_url() + "/api/local/chat", "{}");
    EXPECT_EQ(response.body, "data: one\n\ndata: two\n\ndata: [DONE]\n\n");
    EXPECT_EQ(response_header(response, "Transfer-Encoding"), "chunked");
}

TEST(HttpClient, BodyCapAndBodySink) {
    FakeCloud cloud;
    FakeReply sized;
    sized.body = std::string(5000, 'a');
    FakeReply chunked;
    chunked.chunks = {{0ms, std::string(3000, 'b')}, {0ms, std::string(3000, 'c')}};
    cloud.on("GET", "/sized", sized);
    cloud.on("GET", "/chunked", chunked);
    FakeReply missing;
    missing.status = 404;
    missing.body = R"({"detail":"gone"})";
    cloud.on("GET", "/missing", missing);

    // Beyond the cap, announced or not, the answer is refused; at the cap it is read whole.
    HttpOptions capped;
    capped.max_body_bytes = 4999;
    std::string message;
    EXPECT_EQ(failure_kind([&] { irvo::http_get(cloud.base_url() + "/sized", capped); }, &message),
              HttpClientError::Kind::TooLarge);
    EXPECT_NE(message.find("larger than 4999 bytes"), std::string::npos) << message;
    EXPECT_EQ(failure_kind([&] { irvo::http_get(cloud.base_url() + "/chunked", capped); }),
              HttpClientError::Kind::TooLarge);
    capped.max_body_bytes = 5000;
    EXPECT_EQ(irvo::http_get(cloud.base_url() + "/sized", capped).body.size(), 5000u);

    // A sink takes the body of a 200 answer in pieces; other answers keep their body.
    std::string received;
    int pieces = 0;
    HttpOptions sunk;
    sunk.body_sink = [&](std::string_view piece) {
        received += piece;
        ++pieces;
    };
    auto response = irvo::http_get(cloud.base_url() + "/chunked", sunk);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(received, std::string(3000, 'b') + std::string(3000, 'c'));
    EXPECT_GE(pieces, 1);
    received.clear();
    response = irvo::http_get(cloud.base_url() + "/missing", sunk);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, R"({"detail":"gone"})");
    EXPECT_EQ(received, "");

    // The sink's own failure ends the request and passes on unchanged.
    sunk.body_sink = [](std::string_view) { throw std::logic_error("disk full"); };
    EXPECT_THROW(
        {
            try {
                irvo::http_get(cloud.base_url() + "/sized", sunk);
            } catch (const std::logic_error& e) {
                EXPECT_STREQ(e.what(), "disk full");
                throw;
            }
        },
        std::logic_error);
}

TEST(HttpClient, ReadTimeOutIsAnErrorWithoutSecrets) {
    FakeCloud cloud;
    FakeReply slow;
    slow.delay =
        60s;  // far past the read time-out, so only the time-out can end the call; cut short when the fake stops
    cloud.on("POST", "/api/local/chat", slow);
    HttpOptions options;
    options.read_timeout = 300ms;
    options.bearer_key = "sk-very-secret";
    std::string message;
    auto kind = failure_kind(
        [&] { irvo::http_post_json(cloud.base_url() + "/api/local/chat?token=hidden", "{}", options); }, &message);
    EXPECT_EQ(kind, HttpClientError::Kind::Timeout);
    EXPECT_NE(message.find("/api/local/chat"), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(message.find("hidden"), std::string::npos) << message;

    // A stall in the middle of the body is a time-out too, not a shorter body.
    FakeReply stalls;
    stalls.chunks = {{0ms, "data: one\n\n"}, {5s, "data: two\n\n"}};
    cloud.on("POST", "/api/local/stream", stalls);
    EXPECT_EQ(failure_kind([&] { irvo::http_post_json(cloud.base_url() + "/api/local/stream", "{}", options); }),
              HttpClientError::Kind::Timeout);
}

TEST(HttpClient, TotalDeadlineCapAndCancelBoundTheWholeExchange) {
    FakeCloud cloud;
    // Each piece comes well within the read time-out, so only the total deadline can end it; the
    // whole drip (10 s) lasts far past the deadline, so a missed deadline reads as a success.
    FakeReply drip;
    for (int i = 0; i < 100; ++i) drip.chunks.push_back({100ms, "x"});
    cloud.on("POST", "/api/local/drip", drip);
    HttpOptions bounded;
    bounded.read_timeout = 5s;
    bounded.total_timeout = 700ms;
    bounded.bearer_key = "sk-very-secret";
    std::string message;
    EXPECT_EQ(
        failure_kind([&] { irvo::http_post_json(cloud.base_url() + "/api/local/drip", "{}", bounded); }, &message),
        HttpClientError::Kind::Timeout);
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;

    // A silent server ends at the deadline too, whatever the read time-out says.
    FakeReply silent;
    silent.delay = 10s;
    cloud.on("POST", "/api/local/silent", silent);
    EXPECT_EQ(failure_kind([&] { irvo::http_post_json(cloud.base_url() + "/api/local/silent", "{}", bounded); }),
              HttpClientError::Kind::Timeout);

    // Answers beyond the cap fail, whether announced by their length or streamed.
    FakeReply big;
    big.body = std::string(5000, 'a');
    cloud.on("GET", "/big", big);
    FakeReply big_stream;
    big_stream.chunks = {{0ms, std::string(3000, 'b')}, {0ms, std::string(3000, 'c')}};
    cloud.on("GET", "/big-stream", big_stream);
    HttpOptions capped;
    capped.max_body_bytes = 4096;
    EXPECT_EQ(failure_kind([&] { irvo::http_get(cloud.base_url() + "/big", capped); }, &message),
              HttpClientError::Kind::TooLarge);
    EXPECT_NE(message.find("4096"), std::string::npos) << message;
    EXPECT_EQ(failure_kind([&] { irvo::http_get(cloud.base_url() + "/big-stream", capped); }),
              HttpClientError::Kind::TooLarge);
    capped.max_body_bytes = 5000;
    EXPECT_EQ(irvo::http_get(cloud.base_url() + "/big", capped).body.size(), 5000u);

    // A caller that stops waiting abandons the request: the silent reply (10 s) would otherwise
    // arrive well before the 30 s read time-out, so Cancelled proves the caller's stop ended it.
    std::atomic<bool> stop{false};
    HttpOptions cancellable;
    cancellable.read_timeout = 30s;
    cancellable.cancelled = [&] { return stop.load(); };
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    EXPECT_EQ(failure_kind([&] { irvo::http_post_json(cloud.base_url() + "/api/local/silent", "{}", cancellable); }),
              HttpClientError::Kind::Cancelled);
    stopper.join();
}

TEST(HttpClient, ConnectionRefusedAndBadInput) {
    const int closed_port = irvo::test::free_port();
    HttpOptions quick;
    quick.connect_timeout = 2s;
    EXPECT_EQ(failure_kind([&] { irvo::http_get("http://127.0.0.1:" + std::to_string(closed_port) + "/", quick); }),
              HttpClientError::Kind::Connect);

    for (const char* url : {"ftp://127.0.0.1/x", "no url at all", "http://", "http://[::1/"}) {
        EXPECT_EQ(failure_kind([&] { irvo::http_get(url); }), HttpClientError::Kind::BadUrl) << url;
    }

    FakeCloud cloud;
    HttpOptions injected;
    injected.bearer_key = "key\r\nX-Evil: 1";
    EXPECT_EQ(failure_kind([&] { irvo::http_get(cloud.base_url() + "/", injected); }),
              HttpClientError::Kind::BadRequest);
    HttpOptions bad_header;
    bad_header.headers = {{"X-Test", "a\nb"}};
    EXPECT_EQ(failure_kind([&] { irvo::http_get(cloud.base_url() + "/", bad_header); }),
              HttpClientError::Kind::BadRequest);
    EXPECT_TRUE(cloud.requests().empty());
}

// A loopback server that answers each connection with fixed bytes, as written, and then closes it.
class RawAnswerServer {
public:
    explicit RawAnswerServer(std::string answer)
        : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)), answer_(std::move(answer)), thread_([this] { run(); }) {}
    ~RawAnswerServer() {
        stop_ = true;
        socket_.close();
        thread_.join();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(socket_.address().port()) + path;
    }

private:
    void run() {
        while (!stop_) {
            try {
                if (!socket_.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
                Poco::Net::StreamSocket client = socket_.acceptConnection();
                std::string head;
                char byte = 0;
                while (head.find("\r\n\r\n") == std::string::npos && client.receiveBytes(&byte, 1) == 1) head += byte;
                client.sendBytes(answer_.data(), static_cast<int>(answer_.size()));
                client.shutdownSend();
                client.close();
            } catch (...) {
                // closed while stopping
            }
        }
    }

    Poco::Net::ServerSocket socket_;
    std::string answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(HttpClient, ChunkedAnswerCutShortIsAFailure) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Cut between chunks, and inside one.
    for (const std::string& rest : {std::string("5\r\nhello\r\n"), std::string("a\r\nhel")}) {
        RawAnswerServer server(head + rest);
        std::string message;
        EXPECT_EQ(failure_kind([&] { irvo::http_get(server.url("/cut")); }, &message), HttpClientError::Kind::Protocol)
            << rest;
        HttpOptions sunk;
        std::string pieces;
        sunk.body_sink = [&](std::string_view piece) { pieces += piece; };
        EXPECT_EQ(failure_kind([&] { irvo::http_get(server.url("/cut"), sunk); }), HttpClientError::Kind::Protocol)
            << rest;
    }
    // A whole chunked answer still reads as one.
    RawAnswerServer whole(head + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    EXPECT_EQ(irvo::http_get(whole.url("/whole")).body, "hello world");
}

// Bytes the slow reader may still read after the client gave up: what its own small receive
// buffer held then (with a TLS record), far less than the client's send buffer, which grows to
// megabytes on loopback.
constexpr std::uint64_t kLeftInTheReadersBuffer = 256 * 1024;

// Runs `give_up`, a request to `server` abandoned while its body is still going out, then lets the
// server read all it can get: it gets little more than it had once the request was given up, and
// the connection ends with a reset.
void expect_nothing_more_sent(SlowReader& server, std::uint64_t body_size, const std::function<void()>& give_up) {
    give_up();
    const std::uint64_t at_give_up = server.received();
    EXPECT_LT(at_give_up, body_size);
    server.drain();
    ASSERT_TRUE(server.wait_for_end(60s));
    EXPECT_LE(server.received() - at_give_up, kLeftInTheReadersBuffer)
        << (server.received() - at_give_up) << " bytes after the give-up, " << at_give_up << " before";
    EXPECT_TRUE(server.ended_by_reset());
}

// A request to `server`, a slow reader, that its total time-out gives up while its body is still
// going out.
void expect_time_out_sends_nothing_more(SlowReader& server, const std::string& body) {
    HttpOptions options;
    options.read_timeout = 30s;
    options.total_timeout = 2s;
    expect_nothing_more_sent(server, body.size(), [&] {
        EXPECT_EQ(failure_kind([&] { irvo::http_post_json(server.url("/api/local/chat"), body, options); }),
                  HttpClientError::Kind::Timeout);
    });
}

// A request to `server`, a slow reader, that `options` give up (failing as `kind`) while it waits
// for the answer: its body, 1 MiB, was all handed to the kernel by then (the client's send buffer
// on loopback takes it), far more than the reader had read.
void expect_wait_for_the_answer_sends_nothing_more(SlowReader& server, const HttpOptions& options,
                                                   HttpClientError::Kind kind) {
    const std::string piece(64 * 1024, 'x');
    constexpr int kPieces = 16;
    std::atomic<bool> handed_whole{false};
    const irvo::HttpRequestBody body{piece.size() * kPieces, [&](const std::function<void(std::string_view)>& put) {
                                         for (int given = 0; given < kPieces; ++given) put(piece);
                                         handed_whole = true;
                                     }};
    expect_nothing_more_sent(server, body.length, [&] {
        std::string message;
        EXPECT_EQ(
            failure_kind(
                [&] { irvo::http_request("POST", server.url("/api/local/chat"), body, "application/json", options); },
                &message),
            kind)
            << message;
    });
    EXPECT_TRUE(handed_whole) << "the body was still going out when the request was given up";
}

// A request to `server`, a fast reader, that goes out whole and is answered: its connection
// closes in order.
void expect_answered_request_closes_in_order(SlowReader& server) {
    EXPECT_EQ(irvo::http_post_json(server.url("/api/local/chat"), std::string(256 * 1024, 'x')).body, "ok");
    server.drain();
    ASSERT_TRUE(server.wait_for_end(60s));
    EXPECT_FALSE(server.ended_by_reset());
}

// A request abandoned while its body is still going out (its total time-out, the caller's stop, a
// write that waits past the read time-out, a body whose writer fails), or once its body was all
// handed to the kernel, while it waits for the answer's head or body (its total or read
// time-out), ends its connection with a reset, so that what the kernel still holds of the body
// never leaves. A request that went out whole and was answered still closes its connection in
// order.
TEST(HttpClient, AnAbandonedRequestSendsNothingMoreOfItsBody) {
    const std::string body(8 * 1024 * 1024, 'x');
    constexpr std::size_t kPace = 64 * 1024;  // bytes a second
    constexpr std::uint64_t kSomeRead = 128 * 1024;
    {
        SCOPED_TRACE("the total time-out");
        SlowReader server(kPace);
        expect_time_out_sends_nothing_more(server, body);
    }
    {
        SCOPED_TRACE("the caller stops waiting");
        SlowReader server(kPace);
        HttpOptions options;
        options.read_timeout = 30s;
        options.cancelled = [&server] { return server.received() >= kSomeRead; };
        expect_nothing_more_sent(server, body.size(), [&] {
            EXPECT_EQ(failure_kind([&] { irvo::http_post_json(server.url("/api/local/chat"), body, options); }),
                      HttpClientError::Kind::Cancelled);
        });
    }
    {
        SCOPED_TRACE("a write waits past the read time-out");
        SlowReader server(0);
        HttpOptions options;
        options.read_timeout = 1s;
        expect_nothing_more_sent(server, body.size(), [&] {
            std::string message;
            EXPECT_EQ(
                failure_kind([&] { irvo::http_post_json(server.url("/api/local/chat"), body, options); }, &message),
                HttpClientError::Kind::Timeout)
                << message;
        });
    }
    {
        SCOPED_TRACE("the body's writer fails");
        SlowReader server(kPace);
        const auto write = [](const std::function<void(std::string_view)>& put) {
            const std::string piece(16 * 1024, 'x');
            for (int given = 0; given < 64; ++given) put(piece);  // 1 MiB, most of it still queued
            throw std::runtime_error("the attachment cannot be read");
        };
        HttpOptions options;
        options.read_timeout = 120s;  // only a guard against a hang: each write waits for the slow reader
        expect_nothing_more_sent(server, body.size(), [&] {
            EXPECT_THROW(irvo::http_request("POST", server.url("/api/local/chat"),
                                            irvo::HttpRequestBody{body.size(), write}, "application/json", options),
                         std::runtime_error);
        });
    }
    {
        SCOPED_TRACE("the total time-out while the answer is awaited");
        SlowReader server(kPace);
        HttpOptions options;
        options.read_timeout = 30s;
        options.total_timeout = 2s;
        expect_wait_for_the_answer_sends_nothing_more(server, options, HttpClientError::Kind::Timeout);
    }
    {
        SCOPED_TRACE("the read time-out while the answer is awaited");
        SlowReader server(kPace);
        HttpOptions options;
        options.read_timeout = 2s;
        expect_wait_for_the_answer_sends_nothing_more(server, options, HttpClientError::Kind::Timeout);
    }
    {
        SCOPED_TRACE("the total time-out while the answer's body is awaited");
        SlowReader server(kPace);
        server.answer_at_once();
        HttpOptions options;
        options.read_timeout = 30s;
        options.total_timeout = 2s;
        expect_wait_for_the_answer_sends_nothing_more(server, options, HttpClientError::Kind::Timeout);
    }
    {
        SCOPED_TRACE("an answered request");
        SlowReader server(std::nullopt);
        expect_answered_request_closes_in_order(server);
    }
}

// A loopback HTTPS server answering "secure" to everything, with the given key and certificate.
class TlsServer {
public:
    TlsServer(const fs::path& key, const fs::path& cert) {
        Poco::Net::Context::Ptr context = new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key.string(),
                                                                 cert.string(), "", Poco::Net::Context::VERIFY_NONE);
        Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, context);
        port_ = socket.address().port();
        server_ = std::make_unique<Poco::Net::HTTPServer>(new Factory, socket, new Poco::Net::HTTPServerParams);
        server_->start();
    }
    ~TlsServer() { server_->stopAll(true); }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    struct Handler : Poco::Net::HTTPRequestHandler {
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            response.setContentType("text/plain");
            if (request.getURI() == "/chunked") {
                response.setChunkedTransferEncoding(true);
                std::ostream& out = response.send();
                out << "sec" << std::flush;
                out << "ure" << std::flush;
                return;
            }
            response.sendBuffer("secure", 6);
        }
    };
    struct Factory : Poco::Net::HTTPRequestHandlerFactory {
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            return new Handler;
        }
    };

    std::uint16_t port_ = 0;
    std::unique_ptr<Poco::Net::HTTPServer> server_;
};

class HttpsClient : public ::testing::Test {
protected:
    void SetUp() override {
        if (irvo::which("openssl").empty()) GTEST_SKIP() << "openssl is needed to make test certificates";
        make_certificate("good", "127.0.0.1");
        make_certificate("other", "127.0.0.2");
    }

    void make_certificate(const std::string& name, const std::string& common_name) {
        irvo::test::make_test_certificate(dir_.path(), name, common_name);
    }

    fs::path key(const std::string& name) const { return dir_.path() / (name + ".key"); }
    fs::path cert(const std::string& name) const { return dir_.path() / (name + ".pem"); }

    irvo::test::TempFolder dir_;
    irvo::test::ScopedEnv env_;
};

TEST_F(HttpsClient, VerifiesCertificateAndHostName) {
    TlsServer good(key("good"), cert("good"));
    TlsServer other(key("other"), cert("other"));

    env_.set("SSL_CERT_FILE", cert("good").string());
    auto response = irvo::http_get(good.url());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "secure");
    EXPECT_EQ(irvo::http_get(good.url() + "chunked").body, "secure");

    env_.set("SSL_CERT_FILE", cert("other").string());
    std::string message;
    EXPECT_EQ(failure_kind([&] { irvo::http_get(good.url()); }, &message), HttpClientError::Kind::Tls);
    EXPECT_NE(message.find("TLS"), std::string::npos) << message;
    // Trusted, but issued for 127.0.0.2.
    EXPECT_EQ(failure_kind([&] { irvo::http_get(other.url()); }), HttpClientError::Kind::Tls);
}

// Over TLS too, a request given up while its body is still going out or while it waits for the
// answer sends nothing more, and an answered one closes in order.
TEST_F(HttpsClient, AnAbandonedRequestSendsNothingMoreOfItsBody) {
    env_.set("SSL_CERT_FILE", cert("good").string());
    const Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, key("good").string(), cert("good").string(), "",
                               Poco::Net::Context::VERIFY_NONE);
    // No session tickets: a ticket the client never reads would make its close a reset anyway (the
    // kernel resets a connection closed with bytes unread), whatever the client does.
    SSL_CTX_set_num_tickets(context->sslContext(), 0);
    SlowReader server(64 * 1024, context);
    expect_time_out_sends_nothing_more(server, std::string(8 * 1024 * 1024, 'x'));
    SlowReader waiting(64 * 1024, context);
    HttpOptions options;
    options.read_timeout = 2s;
    expect_wait_for_the_answer_sends_nothing_more(waiting, options, HttpClientError::Kind::Timeout);
    SlowReader answering(std::nullopt, context);
    expect_answered_request_closes_in_order(answering);
}

}  // namespace
