#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/raw_clients.h"
#include "tests/storage/conversation_app.h"
#include "tests/support/peak_resident.h"

namespace irvo::storage {
namespace {

using test::ConversationApp;
using test::run;
using namespace std::chrono_literals;

// The answer as the list of messages written compact: what the route answered when it built it whole.
std::string whole_answer(std::int64_t cid) {
    return dumps_compact(Json{{"messages", list_messages(cid)}});
}

TEST(ConversationMessagesAnswer, IsTheMessageListWrittenCompact) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    insert_message(UserId{1}, ConversationId{cid}, "user", "plain");
    // Every kind of escape, and characters of every length across the points where the content
    // is cut into pieces.
    const MessageId varied =
        insert_message(UserId{1}, ConversationId{cid}, "assistant", "q\"b\\n\n\r\t\b\f\x01\x1f\x7f é ☃ 😀 </script>",
                       Json::array({Json{{"name", "a \"b\".txt"}, {"size_bytes", 3}}}));
    run("UPDATE messages SET citations = '[{\"url\": \"https://example.com/ü\"}]', created_at = NULL WHERE id = $1",
        varied);
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('é☃😀\"x' || chr(10), 300000))",
        cid);
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'Odd\"role', repeat('a', 65535) || '☃')",
        cid);

    const http_test::Reply reply = app.call("GET", ConversationApp::messages_path(cid));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_GT(reply.body.size(), 3'000'000u);
    EXPECT_EQ(reply.body, whole_answer(cid));

    EXPECT_EQ(app.call("GET", ConversationApp::messages_path(app.new_conversation())).body, "{\"messages\":[]}");
    EXPECT_EQ(app.call("GET", ConversationApp::messages_path(987654)).body, "{\"messages\":[]}");
}

// Records what a producer writes; the client leaves once `leave_after` bytes have come.
class LeavingClient : public StreamWriter {
public:
    explicit LeavingClient(std::size_t leave_after) : leave_after_(leave_after) {}

    void write(std::string_view chunk) override {
        if (client_gone()) throw ClientDisconnected();
        ++writes;
        bytes += chunk.size();
    }
    bool client_gone() override { return bytes >= leave_after_; }

    int writes = 0;
    std::size_t bytes = 0;

private:
    std::size_t leave_after_;
};

TEST(ConversationMessagesAnswer, ClientsThatLeaveCostAboutTheMessageAndEndTheWork) {
    auto app = std::make_unique<ConversationApp>();
    const std::int64_t cid = app->new_conversation();
    // Made by the database, so that this process never holds it: 8 MiB of a control character,
    // whose answer is six times as long (each is written \u0001).
    constexpr std::int64_t kMessageBytes = 8 << 20;
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat(chr(1), $2::integer))", cid,
        kMessageBytes);
    insert_message(UserId{1}, ConversationId{cid}, "assistant", "after it");

    // The writing stops at the first chunk after the client left.
    const Response answer = get_conversation_messages(cid);
    LeavingClient client(1);
    EXPECT_THROW(answer.producer(client), ClientDisconnected);
    EXPECT_EQ(client.writes, 1);
    EXPECT_LE(client.bytes, 512u * 1024);

    // Clients that read the answer's first bytes and leave, all at once.
    const std::string request =
        "GET " + ConversationApp::messages_path(cid) + " HTTP/1.1\r\nHost: " + app->served().host() + "\r\n\r\n";
    constexpr int kClients = 2;
    irvo::test::reset_peak_resident();
    const std::int64_t before = irvo::test::peak_resident_kib();
    ASSERT_GT(before, 0);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            Poco::Net::StreamSocket socket(
                Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(app->served().port())));
            socket.setReceiveTimeout(Poco::Timespan(60, 0));
            socket.sendBytes(request.data(), static_cast<int>(request.size()));
            char buffer[4096];
            EXPECT_GT(socket.receiveBytes(buffer, sizeof buffer), 0);
            socket.close();
        });
    }
    for (std::thread& client_thread : clients) client_thread.join();
    app.reset();  // stopping the server waits for every request it still answers
    const std::int64_t growth_kib = irvo::test::peak_resident_kib() - before;
    // Built whole, each answer cost the message eight times over at least (the rows, their copies,
    // the answer text); streamed, about twice: the rows as read and, while reading them, the
    // client library's buffer.
    EXPECT_LT(growth_kib, kClients * 4 * (kMessageBytes >> 10)) << "the peak grew by " << growth_kib << " KiB";
}

TEST(ConversationMessagesAnswer, ClientsThatNeverReadAreCutOffAndHoldNoWorker) {
    ServerOptions options;
    options.threads = 8;
    // Far longer than the test may wait: a worker held until the send time-out would stay held.
    options.send_timeout = 600s;
    options.stream_stall_timeout = 1s;
    ConversationApp app(options);
    const std::int64_t cid = app.new_conversation();
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('a', $2::integer))", cid,
        4 << 20);

    // Eight times the workers open the list and never read: each is treated as a client that left
    // once it has taken nothing for the stall time-out, and its connection ends.
    constexpr int kNeverReaders = 64;
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < kNeverReaders; ++i) {
        stalled.push_back(irvo::test::never_reading_client(app.served().port(), ConversationApp::messages_path(cid)));
    }
    for (const UniqueFd& socket : stalled) {
        EXPECT_TRUE(irvo::test::ends_within(socket, 120s)) << "a never-reader's connection still stands";
    }
    // The workers are free for a normal request, and the list for a client that reads.
    const http_test::Reply list = app.call("GET", "/api/conversations");
    EXPECT_EQ(list.status, 200) << list.body;
    const http_test::Reply messages = app.call("GET", ConversationApp::messages_path(cid));
    EXPECT_EQ(messages.status, 200);
    EXPECT_EQ(messages.body, whole_answer(cid));
}

}  // namespace
}  // namespace irvo::storage
