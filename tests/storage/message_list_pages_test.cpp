#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/storage/storage_internal.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/http/raw_clients.h"
#include "tests/storage/conversation_app.h"

namespace irvo::storage {
namespace {

using test::ConversationApp;
using test::run;
using test::whole_answer;
using namespace std::chrono_literals;

// The sizes of a raw chunked answer's chunks, in order (the last, empty one left out).
std::vector<std::size_t> chunk_sizes(const std::string& answer) {
    std::vector<std::size_t> sizes;
    for (std::size_t at = answer.find("\r\n\r\n") + 4;;) {
        const std::size_t line_end = answer.find("\r\n", at);
        if (line_end == std::string::npos) return sizes;
        const std::size_t size = std::stoul(answer.substr(at, line_end - at), nullptr, 16);
        if (size == 0) return sizes;
        sizes.push_back(size);
        at = line_end + 2 + size + 2;
    }
}

// Waits until no list reader is admitted any more (the answers' ends give their places back).
bool readers_gone() {
    for (int i = 0; i < 400 && list_reader_gate().reserved() > 0; ++i) std::this_thread::sleep_for(25ms);
    return list_reader_gate().reserved() == 0 && list_reader_gate().held() == 0;
}

std::string get_request(const ConversationApp& app, const std::string& path, const std::string& version) {
    return "GET " + path + " " + version + "\r\nHost: " + app.served().host() + "\r\nConnection: close\r\n\r\n";
}

// A conversation as real data has it, over many pages: ids not in the order the rows were added,
// rows changed after they were added, equal times, more rows than a page takes, messages longer
// than a page (one byte and several bytes a character, escapes across the slices), and messages
// just under, at and over a page's size.
TEST(MessageListPages, TheListReadByPagesIsTheWholeListByteForByte) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    const std::int64_t page = static_cast<std::int64_t>(kMessagePageBytes);
    for (const std::int64_t id : {900500, 900100, 900300}) {
        run("INSERT INTO messages (id, conversation_id, role, content, created_at) "
            "VALUES ($1, $2, 'user', $3, '2024-05-01 10:00:00')",
            id, cid, "row " + std::to_string(id));
    }
    run("INSERT INTO messages (conversation_id, role, content, created_at) "
        "SELECT $1, 'assistant', 'short ' || n || repeat(chr(1) || '\"', n % 7), '2024-05-01 10:00:00' "
        "FROM generate_series(1, 300) AS n",
        cid);
    run("UPDATE messages SET citations = '[{\"url\": \"https://example.com/é\"}]' WHERE conversation_id = $1 AND id % 3 = 0",
        cid);
    run("UPDATE messages SET attachments = '[{\"name\": \"a.txt\", \"size_bytes\": 1}]' WHERE id = 900100");
    for (const std::int64_t size : {page - 1, page, page + 1}) {
        run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('p', $2::integer))", cid,
            size);
    }
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('a' || chr(1), 400000))",
        cid);
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'assistant', repeat('é☃😀\"x' || chr(10), 90000))",
        cid);
    run("UPDATE messages SET citations = '[{\"url\": \"https://example.com/long\"}]', created_at = NULL "
        "WHERE conversation_id = $1 AND octet_length(content) > $2",
        cid, page);
    insert_message(UserId{1}, ConversationId{cid}, "user", "the last");

    const std::string expected = whole_answer(cid);
    ASSERT_GT(expected.size(), 4'000'000u);
    const std::string path = ConversationApp::messages_path(cid);

    const std::string chunked = irvo::test::exchange_until_closed(app.served().port(),
                                                                  get_request(app, path, "HTTP/1.1"), false);
    EXPECT_TRUE(chunked.starts_with("HTTP/1.1 200")) << chunked.substr(0, 200);
    EXPECT_EQ(irvo::test::chunked_body(chunked), expected);
    // The pieces are those of the whole list: none ends short where a page or a slice does.
    const std::vector<std::size_t> sizes = chunk_sizes(chunked);
    ASSERT_GT(sizes.size(), 10u);
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
        EXPECT_GE(sizes[i], kListPieceBytes) << "chunk " << i;
    }

    const std::string bare = irvo::test::exchange_until_closed(app.served().port(),
                                                               get_request(app, path, "HTTP/1.0"), false);
    ASSERT_NE(bare.find("\r\n\r\n"), std::string::npos);
    EXPECT_EQ(bare.substr(bare.find("\r\n\r\n") + 4), expected);
    EXPECT_TRUE(readers_gone());
}

// A reader that takes its answer slowly holds about a page and a piece of a 16 MiB conversation,
// by the count the bound keeps, and gives all of it back at the end.
TEST(MessageListPages, ASlowReaderHoldsAboutAPageAndAPiece) {
    ServerOptions options;
    options.stream_stall_timeout = 120s;  // the reader's pauses are its own; no stall is tested here
    ConversationApp app(options);
    const std::int64_t cid = app.new_conversation();
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('word ', 2000000))", cid);
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'assistant', repeat('é☃😀', 220000))", cid);
    run("INSERT INTO messages (conversation_id, role, content) "
        "SELECT $1, 'user', repeat(chr(65 + n % 26), 8000) FROM generate_series(1, 600) AS n",
        cid);
    const std::string expected = whole_answer(cid);
    ASSERT_GT(expected.size(), 16'000'000u);

    const UniqueFd reader =
        irvo::test::never_reading_client(app.served().port(), ConversationApp::messages_path(cid), 64 * 1024);
    std::string answer;
    std::size_t most_held = 0;
    int looks = 0;
    const auto began = std::chrono::steady_clock::now();
    while (!answer.ends_with("\r\n0\r\n\r\n") && std::chrono::steady_clock::now() - began < 3min) {
        std::this_thread::sleep_for(5ms);
        // The server's count while the client does not read: what it holds for this reader.
        const std::size_t held = list_reader_gate().held();
        most_held = std::max(most_held, held);
        ASSERT_LE(list_reader_gate().reserved(), kListReaderBytes);  // this reader alone, until its answer ends
        ++looks;
        ASSERT_TRUE(irvo::test::read_waiting(reader, answer, 256 * 1024)) << answer.size() << " bytes came";
    }
    EXPECT_EQ(irvo::test::chunked_body(answer), expected) << answer.size() << " bytes came";
    EXPECT_GT(looks, 40);
    EXPECT_GT(most_held, 0u);
    EXPECT_LE(most_held, kListReaderBytes);
    EXPECT_TRUE(readers_gone());
}

// Past either share of the server, a list is refused at once with 503 and a Retry-After that
// name the limit; one place under it, it is answered whole.
TEST(MessageListPages, RefusedWith503PastTheBoundAndTheOpeningsNamingThem) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    insert_message(UserId{1}, ConversationId{cid}, "user", "hello");
    const std::string path = ConversationApp::messages_path(cid);
    const std::string expected = whole_answer(cid);

    struct Case {
        const char* what;
        std::size_t places;  // places that take the limit whole
        bool opened;         // whether those places are past their opening
        std::string detail;
    };
    const std::size_t readers = kListHeldBytes / kListReaderBytes;
    const std::vector<Case> cases = {
        {"the bytes the readers hold", readers, true,
         "Too many message lists being read at once: their readers hold at most " +
             std::to_string(kListHeldBytes >> 20) + " MiB, " + std::to_string(kListReaderBytes >> 10) + " KiB each (" +
             std::to_string(readers) + " readers). Try again in 2 s."},
        {"the lists being opened", static_cast<std::size_t>(kListOpeningsAtOnce), false,
         "Too many message lists being opened at once: at most " + std::to_string(kListOpeningsAtOnce) +
             " at a time. Try again in 2 s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<ListReaderGate::Reader>> taken;
        while (taken.size() + 1 < c.places) {
            taken.push_back(list_reader_gate().enter());
            if (c.opened) taken.back()->opened();
        }
        const http_test::Reply under = app.call("GET", path);
        EXPECT_EQ(under.status, 200) << under.body;
        EXPECT_EQ(under.body, expected);

        taken.push_back(list_reader_gate().enter());
        if (c.opened) taken.back()->opened();
        const http_test::Reply over = app.call("GET", path);
        EXPECT_EQ(over.status, 503);
        EXPECT_EQ(over.header("retry-after"), "2");
        EXPECT_EQ(over.body, dumps_compact(Json{{"detail", c.detail}}));

        taken.clear();
        EXPECT_EQ(app.call("GET", path).body, expected);
    }
    EXPECT_TRUE(readers_gone());
}

// Beside a crowd of list clients that never read, arriving all at once, every ordinary request is
// answered: the lists take only their share of the workers and database slots.
TEST(MessageListPages, OrdinaryRequestsAreAnsweredBesideACrowdOfListReaders) {
    ServerOptions options;
    options.stream_stall_timeout = 600s;  // the crowd stays for the whole test
    ConversationApp app(options);
    const std::int64_t cid = app.new_conversation();
    run("INSERT INTO messages (conversation_id, role, content) "
        "SELECT $1, 'user', repeat('x', 60000) FROM generate_series(1, 64) AS n",
        cid);
    const std::string path = ConversationApp::messages_path(cid);
    const int port = app.served().port();

    constexpr int kCrowd = 200;
    std::vector<UniqueFd> crowd;
    std::thread arrivals([&] {
        for (int i = 0; i < kCrowd; ++i) crowd.push_back(irvo::test::never_reading_client(port, path));
    });
    constexpr int kOrdinary = 20;
    int answered = 0;
    for (int i = 0; i < kOrdinary; ++i) {
        const std::string target = i % 2 == 0 ? "/api/conversations" : "/api/auth/stored-token";
        // Each waits at most 10 s for its answer: ten times what it may take.
        const std::string answer = irvo::test::exchange_until_closed(
            port, "GET " + target + " HTTP/1.1\r\nHost: " + app.served().host() + "\r\nConnection: close\r\n\r\n",
            false);
        if (irvo::test::status_of(answer) == 200) ++answered;
    }
    arrivals.join();
    EXPECT_EQ(answered, kOrdinary);

    // The crowd was served or refused, each at once: a list or a 503.
    int lists = 0;
    int refused = 0;
    for (const UniqueFd& socket : crowd) {
        ASSERT_TRUE(irvo::test::readable(socket, 60s));
        std::string head;
        irvo::test::read_waiting(socket, head, 12);
        const int status = irvo::test::status_of(head + " ");
        lists += status == 200;
        refused += status == 503;
    }
    EXPECT_EQ(lists + refused, kCrowd);
    EXPECT_GT(lists, 0);
    // Still beside them all: the ordinary requests and a list are answered.
    EXPECT_EQ(app.call("GET", "/api/conversations").status, 200);
    EXPECT_EQ(app.call("GET", path).body, whole_answer(cid));
    crowd.clear();
    EXPECT_TRUE(readers_gone());
}

}  // namespace
}  // namespace irvo::storage
