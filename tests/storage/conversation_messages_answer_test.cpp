#include <gtest/gtest.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/http/raw_clients.h"
#include "tests/storage/conversation_app.h"
#include "tests/support/peak_resident.h"
#include "tarvel/storage/uncalled/uncalled.h"

namespace irvo::storage {
namespace {

using test::ConversationApp;
using test::run;
using test::whole_answer;
using namespace std::chrono_literals;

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

TEST(ConversationMessagesAnswer, ClientsThatLeaveCostAboutTheMessageAndEndTheWork) {
    auto app = std::make_unique<ConversationApp>();
    const std::int64_t cid = app->new_conversation();
    // Made by the database, so that this process never holds it: 8 MiB of a control character,
    // whose answer is six times as long (each is written \u0001).
    constexpr std::int64_t kMessageBytes = 8 << 20;
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat(chr(1), $2::integer))", cid,
        kMessageBytes);
    insert_message(UserId{1}, ConversationId{cid}, "assistant", "after it");

    // Each piece is made only once the client has taken the one before: the first is small,
    // however large the message.
    const Response answer = get_conversation_messages(cid, false);
    ASSERT_EQ(answer.kind, Response::Kind::paced_stream);
    const std::optional<std::string> first = answer.source([] {});
    ASSERT_TRUE(first.has_value());
    EXPECT_LE(first->size(), 512u * 1024);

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

TEST(ConversationMessagesAnswer, ClientsThatNeverReadHoldNoWorker) {
    ServerOptions options;
    options.threads = 2;
    // Far longer than the test may wait: a worker that waited on a never-reader would stay held.
    options.send_timeout = 600s;
    options.stream_stall_timeout = 600s;
    ConversationApp app(options);
    const std::int64_t cid = app.new_conversation();
    // More than the server's socket and a never-reader's buffer take.
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('a', $2::integer))", cid,
        6 << 20);

    constexpr int kNeverReaders = 8;  // four times the workers
    std::vector<UniqueFd> stalled;
    for (int i = 0; i < kNeverReaders; ++i) {
        stalled.push_back(irvo::test::never_reading_client(app.served().port(), ConversationApp::messages_path(cid)));
    }
    // Every never-reader has had its head, so each has been through a worker.
    for (const UniqueFd& socket : stalled) {
        ASSERT_TRUE(irvo::test::readable(socket, 60s));
    }
    const http_test::Reply list = app.call("GET", "/api/conversations");
    EXPECT_EQ(list.status, 200) << list.body;
    const http_test::Reply messages = app.call("GET", ConversationApp::messages_path(cid));
    EXPECT_EQ(messages.status, 200);
    EXPECT_EQ(messages.body, whole_answer(cid));
    // The never-readers are still there, their answers still held for them.
    for (const UniqueFd& socket : stalled) {
        std::string taken;
        EXPECT_TRUE(irvo::test::read_waiting(socket, taken, 4096)) << "a never-reader's connection ended";
    }
}

TEST(ConversationMessagesAnswer, ASteadyReaderSlowerThanItsSocketDrainsGetsTheWholeList) {
    ServerOptions options;
    // Each pause of the reader is far shorter, even on a busy machine.
    options.stream_stall_timeout = 1s;
    ConversationApp app(options);
    const std::int64_t cid = app.new_conversation();
    // More than the server's socket and the reader's buffer take, so that the list waits on it.
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('a', $2::integer))", cid,
        5 << 20);
    insert_message(UserId{1}, ConversationId{cid}, "assistant", "after it");

    // Some 400 KB/s: bytes taken all along, but the socket's buffer drains too slowly to be
    // reported writable again within the stall limit.
    const UniqueFd reader =
        irvo::test::never_reading_client(app.served().port(), ConversationApp::messages_path(cid), 64 * 1024);
    const irvo::test::SteadyRead read = irvo::test::read_steadily(
        reader, 16 * 1024, 40ms, [](const std::string& answer) { return answer.ends_with("\r\n0\r\n\r\n"); });
    EXPECT_EQ(irvo::test::chunked_body(read.answer), whole_answer(cid)) << read.answer.size() << " bytes came";
}

TEST(ConversationMessagesAnswer, HalfClosedAndHttp10ClientsGetTheWholeListAndHeadReadsNoRows) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    insert_message(UserId{1}, ConversationId{cid}, "user", "hello");
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'assistant', repeat('b', 300000))", cid);
    const std::string expected = whole_answer(cid);
    const std::string path = ConversationApp::messages_path(cid);
    const std::string host = "\r\nHost: " + app.served().host() + "\r\n";

    struct Case {
        std::string version;
        bool half_close;
    };
    for (const Case& c : {Case{"HTTP/1.1", true}, Case{"HTTP/1.0", false}, Case{"HTTP/1.0", true}}) {
        const std::string what = c.version + (c.half_close ? ", half-closed" : "");
        const std::string answer = irvo::test::exchange_until_closed(
            app.served().port(), "GET " + path + " " + c.version + host + "\r\n", c.half_close);
        const std::size_t head_end = answer.find("\r\n\r\n");
        ASSERT_NE(head_end, std::string::npos) << what << ": " << answer.substr(0, 200);
        const std::string head = answer.substr(0, head_end);
        EXPECT_TRUE(head.starts_with(c.version + " 200")) << what << ": " << head;
        if (c.version == "HTTP/1.0") {
            // No chunks: the body is the list itself, ended by the close.
            EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << what << ": " << head;
            EXPECT_EQ(answer.substr(head_end + 4), expected) << what;
        } else {
            EXPECT_EQ(irvo::test::chunked_body(answer), expected) << what;
        }
    }

    // HEAD answers the list's head without reading its rows: it does not wait on a table that no
    // one may read now.
    DbScope lock = db();
    lock.exec("LOCK TABLE messages IN ACCESS EXCLUSIVE MODE");
    for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
        const std::string answer = irvo::test::exchange_until_closed(
            app.served().port(), "HEAD " + path + " " + version + host + "Connection: close\r\n\r\n", false);
        EXPECT_TRUE(answer.starts_with(version + " 200")) << answer;
        EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos) << answer;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
    }
}

}  // namespace
}  // namespace irvo::storage
