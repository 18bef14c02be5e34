#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http_error.h"
#include "tarvel/storage/list_read.h"
#include "tarvel/storage/message_list_body.h"
#include "tarvel/storage/message_rows.h"
#include "tarvel/storage/shared_content.h"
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
    for (int i = 0; i < 400 && list_reader_gate().reserved_for_tests() > 0; ++i) std::this_thread::sleep_for(25ms);
    return list_reader_gate().reserved_for_tests() == 0 && list_reader_gate().held_for_tests() == 0;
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

    // A long content is read whole once and shared, or in slices when the shared contents' half
    // of the bound has no room for it (here that whole half is taken).
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "shared" : "in slices");
        const std::size_t taken = room ? 0 : kListHeldBytes / 2;
        ASSERT_TRUE(list_reader_gate().share(taken));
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
        list_reader_gate().share_back(taken);
        EXPECT_TRUE(readers_gone());
    }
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
    std::size_t most_shared = 0;
    int looks = 0;
    const auto began = std::chrono::steady_clock::now();
    while (!answer.ends_with("\r\n0\r\n\r\n") && std::chrono::steady_clock::now() - began < 3min) {
        std::this_thread::sleep_for(5ms);
        // The server's count while the client does not read: what it holds for this reader.
        const std::size_t held = list_reader_gate().held_for_tests();
        most_held = std::max(most_held, held);
        most_shared = std::max(most_shared, list_reader_gate().shared_for_tests());
        // This reader alone, until its answer ends.
        ASSERT_LE(list_reader_gate().reserved_for_tests(), kListReaderBytes);
        ++looks;
        ASSERT_TRUE(irvo::test::read_waiting(reader, answer, 256 * 1024)) << answer.size() << " bytes came";
    }
    EXPECT_EQ(irvo::test::chunked_body(answer), expected) << answer.size() << " bytes came";
    EXPECT_GT(looks, 40);
    EXPECT_GT(most_held, 0u);
    EXPECT_LE(most_held, kListReaderBytes);
    // Beside it, under the same bound, the long content it is writing, one at a time.
    EXPECT_EQ(most_shared, 10'000'000u);
    EXPECT_TRUE(readers_gone());
    EXPECT_EQ(list_reader_gate().shared_for_tests(), 0u);
}

// Past the bound on the bytes its readers hold, a list is refused at once with 503 and a
// Retry-After that name the limit; one place under it, it is answered whole.
TEST(MessageListPages, RefusedWith503PastTheBoundNamingIt) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    insert_message(UserId{1}, ConversationId{cid}, "user", "hello");
    const std::string path = ConversationApp::messages_path(cid);
    const std::string expected = whole_answer(cid);

    const std::size_t readers = kListHeldBytes / kListReaderBytes;
    std::vector<std::unique_ptr<ListReaderGate::Reader>> taken;
    while (taken.size() + 1 < readers) {
        taken.push_back(list_reader_gate().enter());
        taken.back()->opened();
    }
    const http_test::Reply under = app.call("GET", path);
    EXPECT_EQ(under.status, 200) << under.body;
    EXPECT_EQ(under.body, expected);

    taken.push_back(list_reader_gate().enter());
    taken.back()->opened();
    const http_test::Reply over = app.call("GET", path);
    EXPECT_EQ(over.status, 503);
    EXPECT_EQ(over.header("retry-after"), "2");
    EXPECT_EQ(over.body, dumps_compact(Json{{"detail", "Too many message lists being read at once: their readers hold at most " +
                                                           std::to_string(kListHeldBytes >> 20) + " MiB, " +
                                                           std::to_string(kListReaderBytes >> 10) + " KiB each (" +
                                                           std::to_string(readers) + " readers). Try again in 2 s."}}));
    taken.clear();
    EXPECT_EQ(app.call("GET", path).body, expected);
    EXPECT_TRUE(readers_gone());
}

// Past the lists being opened at once, a list waits its turn and is answered whole once one is
// open; past the places to wait in too, it is refused at once with 503 and a Retry-After that
// name the limits.
TEST(MessageListPages, PastTheOpeningsAListWaitsItsTurnAndPastTheWaitingPlacesIsRefused) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    insert_message(UserId{1}, ConversationId{cid}, "user", "hello");
    const std::string path = ConversationApp::messages_path(cid);
    const std::string expected = whole_answer(cid);
    auto waiting_reach = [](int count) {
        for (int i = 0; i < 400 && list_reader_gate().waiting_for_tests() != count; ++i) {
            std::this_thread::sleep_for(25ms);
        }
        return list_reader_gate().waiting_for_tests() == count;
    };

    std::vector<std::unique_ptr<ListReaderGate::Reader>> opening;
    while (opening.size() < static_cast<std::size_t>(kListOpeningsAtOnce)) opening.push_back(list_reader_gate().enter());
    http_test::Reply waited;
    // Joined however the test ends: with the openings still held, each ends after the wait.
    std::jthread waiter([&] { waited = app.call("GET", path); });
    ASSERT_TRUE(waiting_reach(1));
    // The other places to wait in, taken by readers that give their turn back at once.
    std::atomic<int> turns{0};
    std::vector<std::jthread> others;
    for (int i = 1; i < kListOpeningsWaiting; ++i) {
        others.emplace_back([&turns] {
            try {
                list_reader_gate().enter();
                ++turns;
            } catch (const HttpError&) {
            }
        });
    }
    ASSERT_TRUE(waiting_reach(kListOpeningsWaiting));
    const http_test::Reply over = app.call("GET", path);
    EXPECT_EQ(over.status, 503);
    EXPECT_EQ(over.header("retry-after"), "2");
    EXPECT_EQ(over.body,
              dumps_compact(Json{{"detail", "Too many message lists being opened at once: at most " +
                                                std::to_string(kListOpeningsAtOnce) + " at a time, and " +
                                                std::to_string(kListOpeningsWaiting) + " more waiting up to " +
                                                std::to_string(kListOpeningWait.count()) +
                                                " s for their turn. Try again in 2 s."}}));

    opening.clear();
    waiter.join();
    for (std::jthread& other : others) other.join();
    EXPECT_EQ(waited.status, 200) << waited.body;
    EXPECT_EQ(waited.body, expected);
    EXPECT_EQ(turns, kListOpeningsWaiting - 1);
    EXPECT_TRUE(readers_gone());
}

// The gate on its own, with small limits: those waiting for an opening go before one that comes
// after them, one that waits past the wait is refused and counted no more, and shared bytes count
// under the same bound as the readers.
TEST(MessageListPages, TheGateLetsWaitersInInTurnAndCountsSharedBytesUnderTheBound) {
    ListReaderGate gate(4 * 1024, 1024, 1, 1, 300ms, kListRetryAfter);
    std::unique_ptr<ListReaderGate::Reader> first = gate.enter();
    std::unique_ptr<ListReaderGate::Reader> second;
    std::string refused;  // the waiter's refusal, when its wait ran out first
    std::jthread waiter([&] {
        try {
            second = gate.enter();
        } catch (const HttpError& error) {
            refused = error.detail().dump();
        }
    });
    for (int i = 0; i < 400 && gate.waiting_for_tests() != 1; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(gate.waiting_for_tests(), 1);
    try {
        gate.enter();
        ADD_FAILURE() << "a third opening was let in";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 503);
        EXPECT_EQ(error.detail(), "Too many message lists being opened at once: at most 1 at a time, and 1 more "
                                  "waiting up to 300 ms for their turn. Try again in 2 s.");
    }
    first->opened();
    waiter.join();
    ASSERT_TRUE(second) << refused;
    EXPECT_EQ(gate.opening_for_tests(), 1);
    EXPECT_EQ(gate.reserved_for_tests(), 2048u);

    // Waiting in vain: refused after the wait, its share given back.
    EXPECT_THROW(gate.enter(), HttpError);
    EXPECT_EQ(gate.waiting_for_tests(), 0);
    EXPECT_EQ(gate.reserved_for_tests(), 2048u);
    second->opened();

    // 2 KiB left: shared bytes take it, and a reader no longer fits.
    EXPECT_FALSE(gate.share(3 * 1024));
    EXPECT_TRUE(gate.share(2 * 1024));
    EXPECT_THROW(gate.enter(), HttpError);
    gate.share_back(2 * 1024);
    EXPECT_TRUE(gate.enter());
    first.reset();
    second.reset();
    EXPECT_EQ(gate.reserved_for_tests(), 0u);
    EXPECT_EQ(gate.opening_for_tests(), 0);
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

// The blocks of the messages' long contents that the database has read so far, once its
// connections' counts have come in (they come as each connection ends).
std::int64_t content_blocks_read() {
    const std::string sql =
        "SELECT coalesce(toast_blks_hit, 0) + coalesce(toast_blks_read, 0) FROM pg_statio_user_tables "
        "WHERE relname = 'messages'";
    std::int64_t blocks = run(sql)[0][0].as<std::int64_t>();
    for (int still = 0, i = 0; still < 4 && i < 200; ++i) {
        std::this_thread::sleep_for(100ms);
        const std::int64_t now = run(sql)[0][0].as<std::int64_t>();
        still = now == blocks ? still + 1 : 0;
        blocks = now;
    }
    return blocks;
}

// A long content costs the database work in proportion to its length, not to its length times
// the number of slices it goes out in: four times as long reads about four times the blocks (read
// by its position, each slice would read all before it, sixteen times).
TEST(MessageListPages, ALongContentCostsWorkInProportionToItsLength) {
    ConversationApp app;
    std::vector<std::int64_t> blocks;
    for (const int mebibytes : {1, 4}) {
        const std::int64_t cid = app.new_conversation();
        // Hex digits: they do not compress, so the blocks stored follow the length.
        run("INSERT INTO messages (conversation_id, role, content) "
            "SELECT $1, 'user', string_agg(md5(n::text), '') FROM generate_series(1, $2::integer * 32768) AS n",
            cid, mebibytes);
        const std::string expected = whole_answer(cid);
        const std::int64_t before = content_blocks_read();
        EXPECT_EQ(app.call("GET", ConversationApp::messages_path(cid)).body, expected);
        blocks.push_back(content_blocks_read() - before);
    }
    ASSERT_GT(blocks[0], 0);
    EXPECT_LT(blocks[1], 8 * blocks[0]) << blocks[0] << " blocks, then " << blocks[1];
    EXPECT_TRUE(readers_gone());
}

// A crowd of list clients past the lists opened at once, arriving all at once, is
// admitted whole: each waits its turn to open, and each gets the whole list. The long message
// they all are at is read once and counted once under the bound, not once per reader.
TEST(MessageListPages, ACrowdPastTheOpeningsIsAdmittedAndEachGetsTheWholeList) {
    ServerOptions options;
    options.stream_stall_timeout = 120s;  // the crowd rests while the test looks at the gate
    ConversationApp app(options);
    const std::int64_t cid = app.new_conversation();
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('crowd ☃ ', 100000))", cid);
    run("INSERT INTO messages (conversation_id, role, content) "
        "SELECT $1, 'assistant', repeat(chr(97 + n % 26), 3000) FROM generate_series(1, 100) AS n",
        cid);
    const std::string expected = whole_answer(cid);
    const std::size_t long_bytes = run("SELECT max(octet_length(content)) FROM messages WHERE conversation_id = $1",
                                       cid)[0][0]
                                       .as<std::size_t>();
    ASSERT_GT(long_bytes, kMessagePageBytes);

    // Past the openings at once by one list for each page reader: each of those waits only for the
    // first openings to end (the database on two loaded cores may take seconds for a connection).
    constexpr int kCrowd = kListOpeningsAtOnce + kListPageReaders;
    std::vector<UniqueFd> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(
            irvo::test::never_reading_client(app.served().port(), ConversationApp::messages_path(cid), 64 * 1024));
    }
    // Every one past its opening, each resting at its first pieces in the long content.
    for (int i = 0; i < 1200 && (list_reader_gate().reserved_for_tests() < kCrowd * kListReaderBytes ||
                                 list_reader_gate().opening_for_tests() > 0 ||
                                 list_reader_gate().waiting_for_tests() > 0);
         ++i) {
        std::this_thread::sleep_for(25ms);
    }
    EXPECT_EQ(list_reader_gate().reserved_for_tests(), kCrowd * kListReaderBytes);
    EXPECT_EQ(list_reader_gate().opening_for_tests(), 0);
    EXPECT_EQ(list_reader_gate().shared_for_tests(), long_bytes);

    std::vector<std::string> answers(crowd.size());
    for (bool open = true; open;) {
        open = false;
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            if (!crowd[i]) continue;
            if (!irvo::test::read_waiting(crowd[i], answers[i]) || answers[i].ends_with("\r\n0\r\n\r\n")) {
                crowd[i] = UniqueFd();
                continue;
            }
            open = true;
        }
        std::this_thread::sleep_for(2ms);
    }
    int whole = 0;
    for (const std::string& answer : answers) {
        EXPECT_EQ(irvo::test::status_of(answer), 200) << answer.substr(0, 300);
        whole += irvo::test::chunked_body(answer) == expected;
    }
    EXPECT_EQ(whole, kCrowd);
    EXPECT_TRUE(readers_gone());
    EXPECT_EQ(list_reader_gate().shared_for_tests(), 0u);
}

// A read still in line when its client has gone is not made; the readers' stop drops the jobs in
// line, lets the running one end and joins the threads, and a job after it starts them anew.
TEST(MessageListPages, ReadsOfGoneClientsAreDroppedAndTheReadersStopAndJoin) {
    ListPageReaders readers(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool running = false;
    std::vector<int> ran;  // guarded by mutex: 1 run, 0 dropped, in the order they came
    readers.submit([&](bool run) {
        std::unique_lock lock(mutex);
        running = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        ran.push_back(run ? 1 : 0);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running; });
    }
    for (int i = 0; i < 3; ++i) {
        readers.submit([&](bool run) {
            std::lock_guard lock(mutex);
            ran.push_back(run ? 1 : 0);
            changed.notify_all();
        });
    }
    std::thread stopping([&] { readers.stop(); });
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return ran.size() == 3; });
        EXPECT_EQ(ran, (std::vector<int>{0, 0, 0}));  // dropped while the first still runs
        release = true;
    }
    changed.notify_all();
    stopping.join();
    EXPECT_EQ(ran, (std::vector<int>{0, 0, 0, 1}));
    std::promise<bool> after;
    readers.submit([&](bool run) { after.set_value(run); });
    EXPECT_TRUE(after.get_future().get());

    // A read whose waiter has gone is skipped when its turn comes.
    std::atomic<bool> read{false};
    std::promise<void> blocked;
    std::shared_future<void> unblock = blocked.get_future().share();
    for (int i = 0; i < kListPageReaders; ++i) list_page_readers().submit([unblock](bool) { unblock.wait(); });
    const auto gone = ListRead<bool>::start(
        [&read](DbScope&) {
            read = true;
            return true;
        },
        nullptr, ListTurn::ordinary);
    gone->cancel();
    blocked.set_value();
    EXPECT_THROW(gone->wait(), DbBusy);
    EXPECT_FALSE(read);
}

// The names reads note as they run, in their order. Shared with the reads, which may run after a
// test that ended early has gone.
class RunOrder {
public:
    void note(const std::string& name) {
        std::lock_guard lock(mutex_);
        names_.push_back(name);
    }
    std::vector<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }

    // A read in the line of `turn` that notes `name`.
    static std::shared_ptr<ListRead<bool>> noting(const std::shared_ptr<RunOrder>& order, const std::string& name,
                                                  ListTurn turn) {
        return ListRead<bool>::start(
            [order, name](DbScope&) {
                order->note(name);
                return true;
            },
            nullptr, turn);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;  // guarded by mutex_
};

// Holds every list page reader of the process until told: one at free_one, the others (and any
// held later) at free_all, or when it goes. Each is held once made: a job queued after does not
// find a reader still free.
class HeldReaders {
public:
    HeldReaders() {
        const auto holding = std::make_shared<std::latch>(kListPageReaders);
        list_page_readers().submit([one = one_, holding](bool run) {
            holding->count_down();
            if (run) one.wait();
        });
        for (int i = 1; i < kListPageReaders; ++i) {
            list_page_readers().submit([all = all_, holding](bool run) {
                holding->count_down();
                if (run) all.wait();
            });
        }
        holding->wait();
    }
    ~HeldReaders() {
        free_one();
        free_all();
    }
    void hold_one_more() {
        list_page_readers().submit([all = all_](bool run) {
            if (run) all.wait();
        });
    }
    void free_one() { std::call_once(one_freed_, [this] { one_free_.set_value(); }); }
    void free_all() { std::call_once(all_freed_, [this] { all_free_.set_value(); }); }

private:
    std::promise<void> one_free_;
    std::shared_future<void> one_ = one_free_.get_future().share();
    std::promise<void> all_free_;
    std::shared_future<void> all_ = all_free_.get_future().share();
    std::once_flag one_freed_;
    std::once_flag all_freed_;
};

// A long content's shared read begun by a reader past its opening waits in the ordinary line; a
// list whose opening read is done and that joins it has it read before the ordinary reads and the
// openings queued ahead of it: the openings begun end first, and the openings before the ordinary
// reads.
TEST(MessageListPages, AnOpeningsFurtherReadGoesBeforeTheOpeningsInLineAndTheseBeforeOrdinaryReads) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    const auto id = run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('x', 300000)) "
                        "RETURNING id",
                        cid)[0][0]
                        .as<std::int64_t>();
    const std::int64_t version = 1;  // the key's second half: any, the same for both

    HeldReaders held;

    ListReaderGate gate(kListHeldBytes, kListReaderBytes, 1, 1, 1s, kListRetryAfter);
    SharedContents contents(gate);
    const auto order = std::make_shared<RunOrder>();
    const auto ahead = RunOrder::noting(order, "ordinary", ListTurn::ordinary);
    const auto first_opening = RunOrder::noting(order, "opening 1", ListTurn::opening);
    const auto second_opening = RunOrder::noting(order, "opening 2", ListTurn::opening);
    const std::shared_ptr<SharedContent> begun = contents.take(id, version, 300000, ListTurn::ordinary);
    const std::shared_ptr<SharedContent> joined = contents.take(id, version, 300000, ListTurn::opening_begun);
    ASSERT_EQ(begun, joined);
    joined->read()->when_done([order] { order->note("shared"); });

    held.free_one();
    EXPECT_EQ(joined->read()->wait_shared()[0]["content"].size(), 300000u);
    EXPECT_TRUE(ahead->wait());
    EXPECT_TRUE(first_opening->wait());
    EXPECT_TRUE(second_opening->wait());
    held.free_all();
    EXPECT_EQ(order->names(), (std::vector<std::string>{"shared", "opening 1", "opening 2", "ordinary"}));
}

// A list making its first piece, its opening read done, has the long message it is at read before
// the opening reads of other lists queued ahead of it.
TEST(MessageListPages, AListMakingItsFirstPieceHasItsLongMessageReadBeforeTheOpeningsInLine) {
    ConversationApp app;
    const std::int64_t cid = app.new_conversation();
    run("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('x', 300000))", cid);
    pqxx::result first_page = [&] {
        DbScope scope = db();
        return read_message_page(scope, ConversationId{cid}, MessageId{});
    }();
    ASSERT_EQ(first_page.size(), 1u);
    const auto id = first_page[0]["id"].as<std::int64_t>();
    const auto version = first_page[0]["version"].as<std::int64_t>();

    HeldReaders held;
    const auto order = std::make_shared<RunOrder>();
    const auto opening = RunOrder::noting(order, "opening", ListTurn::opening);

    MessageListBody body(cid, list_reader_gate().enter(), std::move(first_page));
    std::optional<std::string> piece;
    std::string failure;
    std::thread first_piece([&] {
        try {
            piece = body.next([] {});
        } catch (const std::exception& error) {
            failure = error.what();
        }
    });
    // Its read is queued once its share is counted (both under the shared contents' lock, which
    // the take below waits for).
    for (int i = 0; i < 400 && list_reader_gate().shared_for_tests() == 0; ++i) std::this_thread::sleep_for(25ms);
    EXPECT_GT(list_reader_gate().shared_for_tests(), 0u);
    const std::shared_ptr<SharedContent> content = shared_contents().take(id, version, 300000, ListTurn::ordinary);
    EXPECT_TRUE(content);
    if (content) content->read()->when_done([order] { order->note("long message"); });

    held.free_one();
    first_piece.join();
    ASSERT_TRUE(piece) << failure;
    EXPECT_TRUE(piece->starts_with("{\"messages\":[{\"id\":")) << piece->substr(0, 100);
    EXPECT_TRUE(opening->wait());
    held.free_all();
    EXPECT_EQ(order->names(), (std::vector<std::string>{"long message", "opening"}));
}

// A hurried read has two turns in line; once it has run and its waiters let it go, the later turn
// keeps nothing of it (a shared long content is not held past its last reader).
TEST(MessageListPages, AHurriedReadIsKeptByNoTurnAfterItRan) {
    ConversationApp app;
    HeldReaders held;
    held.hold_one_more();  // ahead of the read's ordinary turn: holds the freed reader until the end

    auto read = ListRead<std::string>::start([](DbScope&) { return std::string(1 << 20, 'x'); }, nullptr,
                                             ListTurn::ordinary);
    read->hurry(ListTurn::opening_begun);
    const std::weak_ptr<ListRead<std::string>> watched = read;
    held.free_one();
    EXPECT_EQ(read->wait().size(), std::size_t{1} << 20);
    read.reset();
    // The reader that ran it lets it go as its turn ends; its ordinary turn stays in line behind
    // the held reader until the end.
    for (int i = 0; i < 400 && !watched.expired(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(watched.expired());
    held.free_all();
}

}  // namespace
}  // namespace irvo::storage
