/*
 * Checks streamed answers end to end: events arrive as they are written, a producer notices a lost
 * client, many streams run side by side, and a failure is visible to the client. Producers run
 * inside routes of a served application, while the test reads their events over a real connection.
 * Gates hold a producer at a chosen point, so the order of writes and reads is fixed by the test
 * and not by timing. The last test runs a producer without a server.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/http/uncalled/uncalled.h"
#include "tests/http/http_fixture.h"
#include "tests/support/collect_stream.h"

namespace irvo::http_test {
namespace {

using namespace std::chrono_literals;

// A gate the test opens; waiting on it never blocks longer than the time-out.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool wait(std::chrono::seconds limit = 20s) {
        std::unique_lock lock(mutex_);
        // The flag decides, not the wake-up: a gate opened before the wait lets it through at
        // once, and false comes back only if the gate is still shut at the limit.
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// An event-stream client that reads one event (up to its blank line) at a time.
class EventReader {
public:
    EventReader(int port, const std::string& path) : session_("127.0.0.1", static_cast<Poco::UInt16>(port)) {
        session_.setTimeout(Poco::Timespan(10, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/json");
        request.setContentLength(2);
        session_.sendRequest(request) << "{}";
        // Returns once the response headers are read; the body stream belongs to session_, so in_
        // is usable only as long as the session is.
        in_ = &session_.receiveResponse(response_);
    }

    // The blank line ends an event and is left out, so "event: done\n\n" comes back as "event:
    // done\n". If the connection ends first, the prefix marks whatever partial text was read,
    // which keeps it from matching an expected event.
    std::string next_event() {
        std::string event;
        std::string line;
        while (std::getline(*in_, line)) {
            if (line.empty()) {
                return event;
            }
            event += line + "\n";
        }
        return "(stream ended) " + event;
    }

    const Poco::Net::HTTPResponse& response() const { return response_; }
    void hang_up() { session_.reset(); }

private:
    Poco::Net::HTTPClientSession session_;
    Poco::Net::HTTPResponse response_;
    std::istream* in_ = nullptr;
};

TEST(Streaming, EachChunkReachesTheClientBeforeTheNextIsMade) {
    Gate first_read;
    std::atomic<bool> second_written{false};
    Application app;
    app.add_route("POST", "/api/chat/stream", {json_body_param()}, [&](Request&) {
        return Response::stream("text/event-stream", [&](StreamWriter& out) {
            out.write("event: delta\ndata: {\"n\":1}\n\n");
            // This wait may last 20 seconds, longer than the reader's 10-second time-out. A first
            // event held back until the producer ends therefore makes the read fail instead of
            // merely arriving late.
            if (!first_read.wait()) {
                return;
            }
            out.write("event: done\ndata: {\"n\":2}\n\n");
            second_written = true;
        });
    });
    // Declared after the gate, the flag and the application, so it is destroyed before the things
    // the producer refers to.
    Served served(app);

    EventReader reader(served.port(), "/api/chat/stream");
    EXPECT_EQ(reader.response().getStatus(), 200);
    EXPECT_EQ(reader.response().getContentType(), "text/event-stream; charset=utf-8");
    EXPECT_TRUE(reader.response().getChunkedTransferEncoding());
    EXPECT_EQ(reader.next_event(), "event: delta\ndata: {\"n\":1}\n");
    EXPECT_FALSE(second_written);  // the first event arrived while the producer still waited
    first_read.open();
    EXPECT_EQ(reader.next_event(), "event: done\ndata: {\"n\":2}\n");
}

TEST(Streaming, ProducerLearnsThatTheClientWentAway) {
    std::atomic<bool> noticed{false};
    std::atomic<bool> write_refused{false};
    // Starts as true so that the final false can only come from the handler.
    std::atomic<bool> disconnected_flag{true};
    Gate finished;
    Application app;
    app.add_route("POST", "/stream", {}, [&](Request& request) {
        disconnected_flag = await_client_disconnected(request);
        return Response::stream("text/event-stream", [&](StreamWriter& out) {
            out.write("event: delta\ndata: {}\n\n");
            // Shorter than the 20 seconds the test waits on the gate, so a disconnection that goes
            // unnoticed shows up as a failed check on the flag and not as a gate time-out.
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!out.client_gone() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            noticed = out.client_gone();
            try {
                out.write("event: late\ndata: {}\n\n");
            } catch (const ClientDisconnected&) {
                // Set before the gate opens, since the test reads the flags as soon as its wait
                // returns.
                write_refused = true;
                finished.open();
                throw;
            }
            // Reached when the late write was accepted; opening the gate here too lets the test go
            // on and fail on write_refused.
            finished.open();
        });
    });
    Served served(app);

    EventReader reader(served.port(), "/stream");
    EXPECT_EQ(reader.next_event(), "event: delta\ndata: {}\n");
    reader.hang_up();
    ASSERT_TRUE(finished.wait());
    EXPECT_TRUE(noticed);
    EXPECT_TRUE(write_refused);
    // The field test of a served request: it has a client address, so it answers false.
    EXPECT_FALSE(disconnected_flag);
    EXPECT_TRUE(await_client_disconnected(Request()));
}

TEST(Streaming, ManyLongStreamsProgressAtOnce) {
    constexpr int STREAMS = 40;
    Gate release;
    std::atomic<int> finished{0};
    Application app;
    app.add_route("POST", "/stream", {}, [&](Request&) {
        return Response::stream("text/event-stream", [&](StreamWriter& out) {
            out.write("event: started\n\n");
            if (release.wait()) {
                // Counted before the write: the client may read the event before write() returns.
                ++finished;
                out.write("event: finished\n\n");
            }
        });
    });
    app.add_route("GET", "/ping", {}, [](Request&) { return Json("pong"); });
    Served served(app);

    // Every stream must deliver its first event while all the others are still open.
    std::vector<std::unique_ptr<EventReader>> readers;
    // Readers are kept in the vector, so every earlier stream stays open, its producer waiting at
    // the gate, while the next one connects.
    for (int i = 0; i < STREAMS; ++i) {
        readers.push_back(std::make_unique<EventReader>(served.port(), "/stream"));
        ASSERT_EQ(readers.back()->next_event(), "event: started\n") << "stream " << i;
    }
    // A plain request is not held up behind them either.
    EXPECT_EQ(served.call("GET", "/ping").body, "\"pong\"");
    release.open();
    for (auto& reader : readers) {
        EXPECT_EQ(reader->next_event(), "event: finished\n");
    }
    EXPECT_EQ(finished, STREAMS);
}

TEST(Streaming, FailureMidStreamCutsTheAnswerShort) {
    // More than the writer holds and the kernel buffers for a client: what was written before the
    // failure still reaches the client whole, and only then is the answer cut short.
    constexpr std::size_t WRITTEN = 8u << 20;
    // Divides WRITTEN evenly: 8 MiB in pieces of 64 KiB is 128 writes, so the loop writes exactly
    // WRITTEN bytes before it throws.
    constexpr std::size_t CHUNK = 64u << 10;
    Application app;
    app.add_route("GET", "/stream", {}, [](Request&) {
        return Response::stream("text/event-stream", [](StreamWriter& out) {
            const std::string chunk(CHUNK, 'a');
            for (std::size_t written = 0; written < WRITTEN; written += CHUNK) out.write(chunk);
            throw std::runtime_error("cloud failed");
        });
    });
    app.add_route("GET", "/ok", {}, [](Request&) { return Json(true); });
    Served served(app);
    const Reply reply = served.raw_request("GET", "/stream");
    EXPECT_EQ(reply.status, 200);
    // A zero-size chunk is how chunked coding marks a complete body, so its absence is what tells
    // the client that the answer was cut short.
    EXPECT_EQ(reply.body.find("0\r\n\r\n"), std::string::npos) << "a failed stream must not end like a finished one";
    EXPECT_EQ(static_cast<std::size_t>(std::count(reply.body.begin(), reply.body.end(), 'a')), WRITTEN)
        << "the chunks written before the failure must reach the client";
    // The failed producer must not take the server down with it.
    EXPECT_EQ(served.call("GET", "/ok").body, "true");
}

TEST(Streaming, CollectedInProcess) {
    const Response response = Response::stream("text/event-stream", [](StreamWriter& out) {
        EXPECT_FALSE(out.client_gone());
        out.write("a");
        // An empty write must add nothing and must not end the stream: "b" still follows, giving
        // "ab".
        out.write("");
        out.write("b");
    });
    EXPECT_EQ(test::collect_stream(response.producer), "ab");
}

}  // namespace
}  // namespace irvo::http_test
