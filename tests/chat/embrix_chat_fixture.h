#pragma once

#include <gtest/gtest.h>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/http/ascii.h"
#include "common/json/json.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/fakes/turn_script.h"
#include "tests/http/http_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/named_timeout.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_database.h"

namespace irvo::chat::test {

using namespace std::chrono_literals;
using irvo::test::eventually;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A streamed answer as it came off the wire: the status, the headers and each HTTP chunk.
struct StreamReply {
    int status = 0;
    std::map<std::string, std::string> headers;        // lower-case names
    std::vector<std::string> chunks;                   // chunked bodies: one entry per chunk
    std::string body;                                  // the whole body
    std::chrono::steady_clock::duration first_byte{};  // from the request to the first body byte
    bool complete = false;                             // the final chunk arrived

    Json json() const { return parse_json(body); }
};

// Posts `body` to `path` on 127.0.0.1:port and reads the answer chunk by chunk. `keep_reading`
// sees each chunk as it arrives; false makes the client close the connection at once.
inline StreamReply post_stream(int port, const std::string& path, const std::string& body,
                               const std::function<bool(const std::string&)>& keep_reading = nullptr,
                               int receive_buffer = 0, const std::string& extra_header_lines = "") {
    const auto started = std::chrono::steady_clock::now();
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress::IPv4);
    if (receive_buffer > 0) socket.setReceiveBufferSize(receive_buffer);
    socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    // The wait for each next piece of the answer, its first included. A turn's first byte comes once
    // the turn is prepared: on two overloaded cores a project turn's searches (child programs) and
    // database sessions took up to half a minute.
    constexpr std::chrono::seconds LIMIT{300};
    socket.setReceiveTimeout(Poco::Timespan(LIMIT.count(), 0));
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n" + extra_header_lines + "\r\n";
    const std::string request = head + body;
    socket.sendBytes(request.data(), static_cast<int>(request.size()));

    std::string buffer;
    std::size_t received = 0;
    auto fill = [&]() -> bool {
        char data[65536];
        const int got =
            irvo::test::naming_timeout("more of the streamed answer to POST " + path + " on port " +
                                           std::to_string(port) + " (after " + std::to_string(received) + " bytes)",
                                       LIMIT, [&] { return socket.receiveBytes(data, sizeof data); });
        if (got <= 0) return false;
        received += static_cast<std::size_t>(got);
        buffer.append(data, static_cast<std::size_t>(got));
        return true;
    };
    auto read_line = [&](std::string& line) -> bool {
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        line = buffer.substr(0, end);
        buffer.erase(0, end + 2);
        return true;
    };
    auto read_exact = [&](std::size_t n, std::string& out) -> bool {
        while (buffer.size() < n) {
            if (!fill()) return false;
        }
        out = buffer.substr(0, n);
        buffer.erase(0, n);
        return true;
    };

    StreamReply reply;
    std::string line;
    if (!read_line(line)) return reply;
    reply.status = std::stoi(line.substr(9, 3));
    while (read_line(line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        reply.headers[ascii_lower(line.substr(0, colon))] = value;
    }
    if (reply.headers["transfer-encoding"] != "chunked") {
        read_exact(static_cast<std::size_t>(std::stoul(reply.headers["content-length"])), reply.body);
        reply.first_byte = std::chrono::steady_clock::now() - started;
        reply.complete = true;
        return reply;
    }
    for (;;) {
        if (!read_line(line)) return reply;
        const std::size_t size = std::stoul(line, nullptr, 16);
        if (size == 0) {
            reply.complete = true;
            return reply;
        }
        std::string chunk;
        if (!read_exact(size, chunk) || !read_line(line)) return reply;
        if (reply.chunks.empty()) reply.first_byte = std::chrono::steady_clock::now() - started;
        reply.chunks.push_back(chunk);
        reply.body += chunk;
        if (keep_reading && !keep_reading(chunk)) return reply;  // the socket closes here
    }
}

// A front-end socket client.
class FrontendSocket {
public:
    explicit FrontendSocket(int port) {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/api/ws/frontend",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        socket_ = std::make_unique<Poco::Net::WebSocket>(session, request, response);
        socket_->setReceiveTimeout(Poco::Timespan(RECEIVE_LIMIT.count(), 0));
    }

    void send(const std::string& text) {
        socket_->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    }

    // The next text frame; nothing when the server closed the connection.
    std::optional<std::string> receive() {
        for (;;) {
            Poco::Buffer<char> buffer(0);
            int flags = 0;
            const int got = irvo::test::naming_timeout("a frame on the front-end socket", RECEIVE_LIMIT,
                                                       [&] { return socket_->receiveFrame(buffer, flags); });
            const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
            if ((got == 0 && flags == 0) || opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE) return std::nullopt;
            if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT) return std::string(buffer.begin(), buffer.size());
        }
    }

    Poco::Net::WebSocket& socket() { return *socket_; }

private:
    static constexpr std::chrono::seconds RECEIVE_LIMIT{60};
    std::unique_ptr<Poco::Net::WebSocket> socket_;
};

// The real embrix, serving a fresh database and home folder, its cloud service a fake one. The
// fake answers embeddings for any text, summary and title updates with fixed texts, and a turn's
// chat or web-search call with the reply the test sets.
class EmbrixChat : public ::testing::Test {
protected:
    static constexpr const char* kSummary = "The user greets Irvo and asks about tides.";
    static constexpr const char* kTitle = "Tides And Greetings";

    void SetUp() override {
        cloud_.on_request("POST", "/api/local/embeddings", fakes::embeddings_for);
        const fakes::TurnReply reply_for_turn = [this](const fakes::RecordedRequest& request) {
            return turn_reply_for(request);
        };
        for (const char* path : {"/api/local/chat", "/api/local/web_search"}) {
            cloud_.on_request("POST", path, fakes::turn_script(reply_for_turn, kSummary, kTitle));
        }
        answer_with_reply(fakes::chat_reply("Hello!"));
    }

    // The reply to one of a turn's chat or web-search calls (runs on the fake's threads).
    virtual fakes::FakeReply turn_reply_for(const fakes::RecordedRequest&) {
        std::lock_guard lock(mutex_);
        return turn_reply_;
    }

    // Starts embrix with the running pack `pack` and, unless `key` is empty, the cloud key stored.
    void start(const std::string& pack = "general", const std::string& key = "sk-test", const Env& more = {}) {
        port_ = irvo::test::free_port();
        Env env = {{"HOME", home_.path().string()},     {"IRVO_PORT", std::to_string(port_)},
                   {"IRVO_LOCAL_PACK", pack},           {"IRVO_CLOUD_BASE_URL", cloud_.base_url()},
                   {"IRVO_CORS_ORIGINS", std::nullopt}, {"IRVO_GENERATED_DIR", std::nullopt},
                   {"IRVO_TEMPLATES_DIR", std::nullopt}};
        env.insert(env.end(), more.begin(), more.end());
        program_ = std::make_unique<irvo::test::RunningProgram>(embrix_program_, env, logs_.path() / "embrix.log");
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            if (const auto status = program_->exit_status()) {
                FAIL() << "embrix ended with status " << *status << ":\n" << program_->log();
            }
            try {
                if (http_test::call(port_, "GET", "/api/pack/meta").status == 200) break;
            } catch (const std::exception&) {
            }
            if (std::chrono::steady_clock::now() > deadline) FAIL() << "embrix did not serve:\n" << program_->log();
            std::this_thread::sleep_for(50ms);
        }
        user_id_ = storage::ensure_local_user_id();
        if (!key.empty()) storage::upsert_local_settings(user_id_, key);
    }

    // The reply of a turn's chat or web-search call from now on.
    void answer_with(const Json& body, int status = 200) {
        answer_with_reply(fakes::json_reply(status, dumps_compact(body)));
    }
    void answer_with_reply(fakes::FakeReply reply) {
        std::lock_guard lock(mutex_);
        turn_reply_ = std::move(reply);
    }

    // A conversation made through the conversation route.
    std::int64_t new_conversation(const Json& body = Json{{"title", "New chat"}}) {
        const http_test::Reply reply = http_test::call(port_, "POST", "/api/conversations", dumps_compact(body));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("id").get<std::int64_t>();
    }

    StreamReply chat(const Json& body, const std::function<bool(const std::string&)>& keep_reading = nullptr,
                     int receive_buffer = 0) {
        return post_stream(port_, "/api/chat/stream", dumps_compact(body), keep_reading, receive_buffer);
    }

    // The requests the fake received for one path, in order.
    std::vector<fakes::RecordedRequest> requests_to(const std::string& path) const {
        std::vector<fakes::RecordedRequest> found;
        for (const fakes::RecordedRequest& request : cloud_.requests()) {
            if (request.path == path) found.push_back(request);
        }
        return found;
    }

    // The turn calls among them (summary and title updates left out).
    std::vector<fakes::RecordedRequest> turn_calls(const std::string& path = "/api/local/chat") const {
        std::vector<fakes::RecordedRequest> found;
        for (const fakes::RecordedRequest& request : requests_to(path)) {
            if (fakes::chat_request_kind(request) == "turn") found.push_back(request);
        }
        return found;
    }

    // The stored messages of a conversation, oldest first, as the conversation route lists them.
    Json stored_messages(std::int64_t conversation_id) const {
        return http_test::call(port_, "GET", "/api/conversations/" + std::to_string(conversation_id) + "/messages")
            .json()
            .at("messages");
    }

    std::string log() const { return program_ ? program_->log() : std::string(); }

    irvo::test::TestDatabase database_;
    fakes::FakeCloud cloud_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder logs_;
    std::unique_ptr<irvo::test::RunningProgram> program_;
    std::filesystem::path embrix_program_ = std::filesystem::path(IRVO_BINARY_DIR) / "embrix";  // what start() runs
    int port_ = 0;
    UserId user_id_;
    std::mutex mutex_;  // guards turn_reply_
    fakes::FakeReply turn_reply_;
};

}  // namespace irvo::chat::test
