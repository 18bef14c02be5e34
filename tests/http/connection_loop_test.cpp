/*
 * Checks how the server treats connections over time: waiting ones must not occupy threads, too
 * many are refused, and a slow request is cut off while streams and WebSockets may run on. The
 * tests set one or two server options to small values, start the server in this process and talk
 * to it over real connections. Raw sockets are used where a request must stay incomplete or a
 * connection must rest, and Poco's client elsewhere. The first test covers the open file limit,
 * which the test with two thousand connections relies on.
 */
#include <sys/resource.h>
#include <sys/socket.h>

#include <Poco/Exception.h>
#include <Poco/Net/WebSocket.h>

#include <chrono>
#include <thread>

#include "tests/http/http_fixture.h"
#include "tests/http/raw_clients.h"

namespace irvo::http_test {
namespace {

using namespace std::chrono_literals;
using irvo::test::connect_to;
using irvo::test::read_until_closed;
using irvo::test::readable;
using irvo::test::status_of;

// Sends `at_once`, then `dribbled` one byte every `pace` until the server answers.
struct Dribbled {
    std::string answer;
    // Counts the dribbled bytes only. A value below their number means that the sending ended
    // before the request was complete.
    std::size_t bytes_sent = 0;
};

// Returns what the server answered and how far the sending got, so a caller can tell an answer to
// an unfinished request from one to a whole request.
Dribbled dribble(int port, const std::string& at_once, const std::string& dribbled, std::chrono::milliseconds pace) {
    const UniqueFd socket = connect_to(port);
    ::send(socket.get(), at_once.data(), at_once.size(), MSG_NOSIGNAL);
    Dribbled result;
    // The wait for an answer is also the pause between two bytes: when nothing arrives within
    // pace, the next byte goes out.
    while (result.bytes_sent < dribbled.size() && !readable(socket, pace)) {
        // The server may have closed by now. MSG_NOSIGNAL turns that into a failed send, where
        // SIGPIPE would otherwise end the test process.
        if (::send(socket.get(), &dribbled[result.bytes_sent], 1, MSG_NOSIGNAL) != 1) {
            break;
        }
        ++result.bytes_sent;
    }
    result.answer = read_until_closed(socket);
    return result;
}

// /echo takes a JSON body, which gives the deadline test a request whose body can arrive slowly.
Application ping_application() {
    Application app;
    app.add_route("GET", "/ping", {}, [](Request&) { return Response::text("pong"); });
    app.add_route("POST", "/echo", {json_body_param()}, [](Request& request) { return Response(request.body()); });
    return app;
}

TEST(OpenFileLimit, RaisedTowardsTheHardLimitAndNeverLowered) {
    // The limit belongs to the whole process, so it is kept here and put back at the end for the
    // tests that follow.
    rlimit normal{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &normal), 0);
    // A hard limit of 4096 gives 4096, and one of 1048576 gives 65536. RLIM_INFINITY is the
    // largest value of the type, so it gives 65536 too.
    const rlim_t expected = std::min<rlim_t>(normal.rlim_max, 65536);
    rlimit low = normal;
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again.
    low.rlim_cur = std::min<rlim_t>(normal.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(raise_open_file_limit(), static_cast<long>(expected));
    rlimit high = normal;
    high.rlim_cur = normal.rlim_max;
    // A soft limit above 65536 is possible only if the hard limit is higher still. The call must
    // then report the higher value and not bring it down to 65536.
    if (normal.rlim_max != RLIM_INFINITY && normal.rlim_max > 65536 && ::setrlimit(RLIMIT_NOFILE, &high) == 0) {
        EXPECT_EQ(raise_open_file_limit(), static_cast<long>(normal.rlim_max));
    }
    ::setrlimit(RLIMIT_NOFILE, &normal);
}

// Connections that wait for a request head are held by the server's event loop, not by threads.
TEST(ConnectionLoop, SlowAndIdleClientsDoNotKeepARequestWaiting) {
    constexpr int SLOW = 1000;
    constexpr int IDLE = 1000;
    // Client and server share this process, so a connection takes two descriptors: 2 * (1000 +
    // 1000) + 512 = 4512, with 512 left for everything else.
    ASSERT_GE(raise_open_file_limit(), 2 * (SLOW + IDLE) + 512)
        << "the test needs more open files than the hard limit allows";
    const Application app = ping_application();
    // Long time-outs, and far fewer threads than waiting clients: only a server that holds waiting
    // connections without a thread each can serve the request.
    ServerOptions options;
    options.threads = 16;
    options.keep_alive = 120s;
    options.request_timeout = 120s;
    Served served(app, options);

    // Holds the sockets open until the test ends.
    std::vector<UniqueFd> idle;
    for (int i = 0; i < IDLE; ++i) {
        idle.push_back(connect_to(served.port()));
    }
    const irvo::test::SlowClients slow(served.port(), SLOW,
                                       "GET /ping HTTP/1.1\r\nHost: " + served.host() + "\r\nX-Pad: slow\r\n\r\n");
    // Waits up to 10 seconds (100 times 100 ms) until the slow clients have sent repeatedly, so
    // that they are in the middle of their requests when the measured one arrives.
    for (int wait = 0; wait < 100 && slow.rounds() < 2; ++wait) {
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_GE(slow.rounds(), 2);

    // The client gives up after its 60 s receive time-out: inside the 120 s time-outs, and far over
    // what even a loaded machine needs (milliseconds when idle). A request left waiting behind the
    // slow clients therefore fails by that time-out.
    for (int round = 0; round < 2; ++round) {
        Reply reply;
        try {
            reply = served.call("GET", "/ping");
        } catch (const Poco::Exception& error) {
            FAIL() << "a request beside " << SLOW << " slow and " << IDLE
                   << " idle clients got no answer: " << error.displayText();
        }
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "pong");
    }
    // Every slow client is still connected and still sending.
    EXPECT_EQ(slow.failed_sends(), 0);
    // An answer or a close would mean that the slow clients had stopped being a load during the
    // measurement.
    EXPECT_EQ(slow.answered_or_closed(), 0);
}

// With a single thread, one resting connection that held it would be enough to block the requests
// below.
TEST(ConnectionLoop, IdleConnectionsTakeNoThreadAndStayUsable) {
    const Application app = ping_application();
    ServerOptions options;
    options.threads = 1;
    options.keep_alive = 120s;
    options.request_timeout = 120s;
    Served served(app, options);
    const std::string ping = "GET /ping HTTP/1.1\r\nHost: " + served.host() + "\r\n\r\n";
    const auto ask = [&](const UniqueFd& socket) {
        ::send(socket.get(), ping.data(), ping.size(), MSG_NOSIGNAL);
        std::string answer;
        char buffer[4096];
        // The connection stays open after the answer, so the end is recognised by the body and not
        // by a close. After 10 seconds of silence whatever has arrived is returned, and the status
        // check fails.
        while (!answer.ends_with("pong") && readable(socket, 10s)) {
            const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        return answer;
    };

    // With the one thread's worth of connections resting (one kept alive after a request, one
    // that never sent anything), others are served, and the resting ones are served after.
    const UniqueFd kept = connect_to(served.port());
    ASSERT_EQ(status_of(ask(kept)), 200);
    const UniqueFd silent = connect_to(served.port());
    // Gives the server time to take in the silent connection before the other requests come.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(served.call("GET", "/ping").status, 200);
    }
    EXPECT_FALSE(readable(kept, 0ms));
    EXPECT_EQ(status_of(ask(kept)), 200);
    EXPECT_EQ(status_of(ask(silent)), 200);
}

// The cap counts open connections, not requests: the eight held here never send anything.
TEST(ConnectionLoop, ConnectionsOverTheCapAreRefusedClearly) {
    const Application app = ping_application();
    ServerOptions options;
    options.max_connections = 8;
    Served served(app, options);

    std::vector<UniqueFd> held;
    for (int i = 0; i < 8; ++i) {
        held.push_back(connect_to(served.port()));
    }
    // A connect can succeed before the server has accepted the connection, so it gets a moment to
    // count all eight.
    std::this_thread::sleep_for(200ms);
    const std::string refusal =
        raw_exchange(served.port(), "GET /ping HTTP/1.1\r\nHost: " + served.host() + "\r\n\r\n");
    // The ninth client gets a proper HTTP answer that names the limit, not just a closed
    // connection.
    EXPECT_EQ(status_of(refusal), 503) << refusal;
    EXPECT_TRUE(refusal.ends_with(R"({"detail":"Too many connections: the limit of this server is 8 at once"})"))
        << refusal;

    // A connection that closes makes room.
    held.pop_back();
    int status = 0;
    // The server learns of the close in its own time, so the request is repeated for some 5
    // seconds (100 times 50 ms) and may be refused at first.
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        std::this_thread::sleep_for(50ms);
        status = served.call("GET", "/ping").status;
    }
    EXPECT_EQ(status, 200);
}

TEST(ConnectionLoop, RequestHeadAndBodyHaveOneDeadline) {
    const Application app = ping_application();
    ServerOptions options;
    options.request_timeout = 1s;
    Served served(app, options);
    const std::string host = "Host: " + served.host() + "\r\n";

    // Each byte comes well within the time-out of a single read, yet the whole comes too late.
    const std::string body = R"({"text":")" + std::string(60, 'x') + R"("})";
    // The body has 9 + 60 + 2 = 71 bytes. At 200 ms a byte it would take about 14 seconds, far
    // beyond the deadline of 1 second, and the head takes longer than 12.
    const struct {
        const char* name;
        // In the body case the complete head goes here, so that only the body is late.
        std::string at_once;
        std::string dribbled;
    } cases[] = {
        {"head", "", "GET /ping HTTP/1.1\r\n" + host + "X-Filler: " + std::string(60, 'y') + "\r\n\r\n"},
        {"body",
         "POST /echo HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n",
         body},
    };
    for (const auto& c : cases) {
        const Dribbled result = dribble(served.port(), c.at_once, c.dribbled, 200ms);
        EXPECT_EQ(status_of(result.answer), 408) << c.name << ": " << result.answer;
        // Shows that the server answered while the request was still incomplete, after about five
        // bytes at this pace.
        EXPECT_LT(result.bytes_sent, c.dribbled.size()) << c.name;
    }

    // The deadline starts with a request's first byte: a kept-alive connection may rest longer.
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(served.port()));
    session.setTimeout(Poco::Timespan(10, 0));
    for (int i = 0; i < 2; ++i) {
        Poco::Net::HTTPRequest request("GET", "/ping", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::string text;
        Poco::StreamCopier::copyToString(session.receiveResponse(response), text);
        EXPECT_EQ(text, "pong");
        // Rests longer than the deadline of 1 second before the second request, which must still
        // be answered.
        std::this_thread::sleep_for(1500ms);
    }
}

TEST(ConnectionLoop, StreamsAndWebSocketsOutliveTheRequestDeadline) {
    Application app;
    app.add_route("GET", "/ticks", {}, [](Request&) {
        return Response::stream("text/event-stream", [](StreamWriter& out) {
            // Five events with 500 ms after each take 2.5 seconds, well over the deadline of 1
            // second.
            for (int i = 0; i < 5; ++i) {
                out.write("data: " + std::to_string(i) + "\n\n");
                std::this_thread::sleep_for(500ms);
            }
        });
    });
    app.add_websocket("/ws", [](WebSocketConnection& socket) {
        // The loop ends when receive_text returns no message, and the handler returns with it.
        while (auto message = socket.receive_text()) {
            socket.send_text("echo:" + *message);
        }
    });
    ServerOptions options;
    options.request_timeout = 1s;
    Served served(app, options);

    const Reply ticks = served.call("GET", "/ticks");
    // A stream cut off at the deadline would lack the later events.
    EXPECT_EQ(ticks.body, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\ndata: 4\n\n");

    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(served.port()));
    Poco::Net::HTTPRequest request("GET", "/ws", Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTTPResponse response;
    // The constructor performs the upgrade handshake and throws if the server refuses it.
    Poco::Net::WebSocket socket(session, request, response);
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    for (int i = 0; i < 3; ++i) {
        const std::string text = "m" + std::to_string(i);
        socket.sendFrame(text.data(), static_cast<int>(text.size()));
        // receiveFrame appends to the buffer, so a fresh one is needed for each message.
        Poco::Buffer<char> buffer(0);
        int flags = 0;
        socket.receiveFrame(buffer, flags);
        EXPECT_EQ(std::string(buffer.begin(), buffer.size()), "echo:" + text);
        // The messages go out at about 0, 0.8 and 1.6 seconds, so the third echo comes after the
        // deadline has passed.
        std::this_thread::sleep_for(800ms);
    }
}

}  // namespace
}  // namespace irvo::http_test
