#include <gtest/gtest.h>

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>

#include <set>
#include <string>
#include <vector>

#include "tarvel/chat/chat.h"
#include "tests/chat/embrix_chat_fixture.h"
#include "tests/http/raw_clients.h"

namespace irvo::chat::test {
namespace {

std::string chat_request(const Json& body) {
    return dumps_compact(Json{{"type", "chat_request"}, {"body", body}});
}

std::string error_frame(const std::string& text) {
    return dumps_spaced(Json{{"event", "chat_response"}, {"data", Json{{"reply", "Error: " + text}}}});
}

// A front-end socket opened by hand on a connection whose receive buffer is `receive_buffer` bytes
// (0: the system's): the upgrade is sent, and its answer's head read.
irvo::UniqueFd raw_frontend(int port, int receive_buffer = 0) {
    irvo::UniqueFd socket = irvo::test::connect_to(port, receive_buffer);
    const std::string upgrade = "GET /api/ws/frontend HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    EXPECT_EQ(::send(socket.get(), upgrade.data(), upgrade.size(), MSG_NOSIGNAL), static_cast<ssize_t>(upgrade.size()));
    std::string head;
    char byte = 0;
    while (!head.ends_with("\r\n\r\n") && irvo::test::readable(socket, 10s) && ::recv(socket.get(), &byte, 1, 0) == 1) {
        head += byte;
    }
    EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
    return socket;
}

// Sends `text` as one unmasked text frame.
void send_text_frame(const irvo::UniqueFd& socket, const std::string& text) {
    ASSERT_LT(text.size(), 65536u);
    std::string frame = {'\x81', '\x7E', static_cast<char>(text.size() >> 8), static_cast<char>(text.size() & 0xFF)};
    frame += text;
    EXPECT_EQ(::send(socket.get(), frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
}

TEST_F(EmbrixChat, FrontendSocketAnswersPingsAndRunsChatTurnsInProcess) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    FrontendSocket socket(port_);

    socket.send("ping");
    EXPECT_EQ(socket.receive(), "pong");
    // Frames that are no keep-alive and no chat request get no answer and keep the connection.
    for (const char* ignored : {"PING", " ping", "not json", R"({"type": "status"})", R"({"body": {}})"}) {
        socket.send(ignored);
    }

    const Json citations = Json::array({Json{{"url", "https://tides.example/b"}, {"title", "Marées"}}});
    answer_with(Json{{"reply", "Bonjour, les marées !"}, {"citations", citations}});
    socket.send(chat_request({{"message", "Parle-moi des marées"}, {"conversation_id", conversation}}));
    EXPECT_EQ(
        socket.receive(),
        R"({"event": "chat_response", "data": {"reply": "Bonjour, les marées !", "citations": [{"url": "https://tides.example/b", "title": "Marées"}]}})");
    const Json stored = stored_messages(conversation);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1]["content"], "Bonjour, les marées !");

    // Failed turns answer with the error reply, not with the text that came before the failure.
    answer_with(Json{{"detail", "busy"}}, 500);
    socket.send(chat_request({{"message", "Hello"}, {"conversation_id", conversation}}));
    EXPECT_EQ(socket.receive(), error_frame("Cloud chat error (500): busy"));
    socket.send(R"({"type": "chat_request"})");
    EXPECT_EQ(socket.receive(), error_frame("400: message is required"));
    socket.send(R"({"type": "chat_request", "body": [1]})");
    const std::optional<std::string> not_object = socket.receive();
    ASSERT_TRUE(not_object);
    EXPECT_TRUE(not_object->starts_with(
        R"({"event": "chat_response", "data": {"reply": "Error: the chat request body must be a JSON object)"))
        << *not_object;
    storage::upsert_local_settings(user_id_, std::string(""));
    socket.send(chat_request({{"message", "Hello"}, {"conversation_id", conversation}}));
    EXPECT_EQ(socket.receive(), error_frame("400: Cloud API key is not configured."));
    storage::upsert_local_settings(user_id_, std::string("sk-test"));

    // JSON that is no object ends the connection.
    socket.send("[1, 2]");
    EXPECT_EQ(socket.receive(), std::nullopt);
    EXPECT_TRUE(eventually([&] { return log().find("[FRONTEND WS] Disconnected") != std::string::npos; })) << log();
    const std::string printed = log();
    EXPECT_NE(printed.find("[FRONTEND WS] Connected\n"), std::string::npos);
    EXPECT_NE(printed.find("[FRONTEND WS] Sent chat response (21 chars)\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[FRONTEND WS] Chat error: 400: message is required\n"), std::string::npos) << printed;
}

TEST_F(EmbrixChat, FrontendSocketBoundsItsTasksAndFramesAndFinishesTurnsItsClientLeft) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();

    // Requests beyond the limit of one socket are answered at once; the others in turn.
    fakes::FakeReply slow = fakes::chat_reply("slow answer");
    slow.delay = 1500ms;
    answer_with_reply(slow);
    {
        FrontendSocket socket(port_);
        for (int i = 0; i <= kMaxChatTasksPerSocket; ++i) {
            socket.send(chat_request({{"message", "Hello " + std::to_string(i)}, {"conversation_id", conversation}}));
        }
        std::vector<std::string> frames;
        for (int i = 0; i <= kMaxChatTasksPerSocket; ++i) frames.push_back(socket.receive().value_or("<closed>"));
        EXPECT_EQ(frames[0], error_frame("too many chat requests at once on this connection (at most 4); wait for an "
                                         "answer first"));
        for (int i = 1; i <= kMaxChatTasksPerSocket; ++i) {
            EXPECT_EQ(frames[i], R"({"event": "chat_response", "data": {"reply": "slow answer"}})");
        }

        // A socket whose client leaves while its turn runs: the turn still ends and stores its answer.
        answer_with_reply(slow);
        socket.send(chat_request({{"message", "Last one"}, {"conversation_id", conversation}}));
        ASSERT_TRUE(eventually([&] { return turn_calls().size() == 5; }));
    }
    ASSERT_TRUE(eventually([&] { return stored_messages(conversation).size() == 10; })) << log();
    EXPECT_EQ(stored_messages(conversation)[9]["content"], "slow answer");
    EXPECT_TRUE(eventually([&] {
        return log().find("[FRONTEND WS] The client has gone: the answer (11 chars) is stored but did not reach "
                          "it\n") != std::string::npos;
    })) << log();
    EXPECT_EQ(log().find("Chat error: the connection closed"), std::string::npos) << log();

    // A frame larger than the request body limit closes the connection (1009) without reading it.
    Poco::Net::StreamSocket raw(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_)));
    raw.setReceiveTimeout(Poco::Timespan(10, 0));
    const std::string upgrade_request = "GET /api/ws/frontend HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    raw.sendBytes(upgrade_request.data(), static_cast<int>(upgrade_request.size()));
    std::string received;
    char buffer[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
        const int got = raw.receiveBytes(buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_TRUE(received.starts_with("HTTP/1.1 101")) << received;
    received.erase(0, received.find("\r\n\r\n") + 4);
    const std::string header = {'\x81', '\xFF', 0, 0, 0, 0, '\x06', '\x80', 0, 0, 1, 2, 3, 4};  // 104 MiB, masked
    raw.sendBytes(header.data(), static_cast<int>(header.size()));
    try {
        // The server closes (with a close frame, or a reset as the rest of the frame is never read).
        while (raw.receiveBytes(buffer, sizeof buffer) > 0) {
        }
    } catch (const Poco::Net::ConnectionResetException&) {
    } catch (const Poco::TimeoutException&) {
        ADD_FAILURE() << "the server kept the connection open after an oversized frame";  // 10 s receive time-out
    }

    // A page of another origin cannot open the socket.
    const std::string upgrade = "GET /api/ws/frontend HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n\r\n";
    EXPECT_EQ(http_test::raw(port_, upgrade).status, 403);
}

// A reply is told sent only once its client has taken the whole frame. A client that leaves in the
// middle of it (it reads the start, then closes) is told gone, never sent; its turn stored the
// answer all the same. The reply is larger than the client's receive buffer, so most of it is
// still on its way when the client leaves.
TEST_F(EmbrixChat, FrontendSocketTellsSentOnlyAReplyItsClientTookWhole) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::int64_t conversation = new_conversation();
    const std::string answer(512 * 1024, 'w');
    answer_with_reply(fakes::chat_reply(answer));
    {
        FrontendSocket stays(port_);
        stays.send(chat_request({{"message", "A long one"}, {"conversation_id", conversation}}));
        const std::optional<std::string> frame = stays.receive();
        ASSERT_TRUE(frame);
        EXPECT_EQ(parse_json(*frame)["data"]["reply"], answer);
    }
    EXPECT_TRUE(eventually([&] {
        return log().find("[FRONTEND WS] Sent chat response (524288 chars)\n") != std::string::npos;
    })) << log();

    {
        const irvo::UniqueFd leaves = raw_frontend(port_, 4096);
        send_text_frame(leaves, chat_request({{"message", "Another long one"}, {"conversation_id", conversation}}));
        std::string start;
        ASSERT_TRUE(irvo::test::readable(leaves, 60s));
        irvo::test::read_waiting(leaves, start, 100);
        ASSERT_FALSE(start.empty());
    }  // closed with most of the frame unread
    EXPECT_TRUE(eventually([&] {
        return log().find("[FRONTEND WS] The client has gone: the answer (524288 chars) is stored but did not reach "
                          "it\n") != std::string::npos;
    })) << log();
    ASSERT_TRUE(eventually([&] { return stored_messages(conversation).size() == 4; }));
    EXPECT_EQ(stored_messages(conversation)[3]["content"], answer);
    const std::string printed = log();
    std::size_t sent = 0;
    for (std::size_t at = printed.find("Sent chat response"); at != std::string::npos;
         at = printed.find("Sent chat response", at + 1)) {
        ++sent;
    }
    EXPECT_EQ(sent, 1u) << printed;
    EXPECT_EQ(printed.find("Chat error"), std::string::npos) << printed;
}

}  // namespace
}  // namespace irvo::chat::test
