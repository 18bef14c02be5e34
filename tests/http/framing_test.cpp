/*
 * Sends hand-written bytes to a live server to check where it takes one request to end and the
 * next to begin, and which requests it turns away. Each test starts a server of its own over the
 * fixture's application, passes text to raw_exchange and picks the statuses out of the returned
 * bytes with status_lines. The route handlers count their runs in the fixture, which shows whether
 * a request really ran, whatever the answer says. Because raw_exchange returns only once the
 * server closes the connection, a text must either be refused or end with a request that asks for
 * Connection: close.
 */
#include <atomic>
#include <vector>

#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

// The status of every answer in a raw exchange, in order (the bodies here never hold "HTTP/1.").
std::vector<std::string> status_lines(const std::string& answer) {
    std::vector<std::string> found;
    // Searching on from at + 1 finds the answers that follow on the same connection without
    // working out where each body ends.
    for (std::size_t at = answer.find("HTTP/1."); at != std::string::npos; at = answer.find("HTTP/1.", at + 1)) {
        // In "HTTP/1.1 400 Bad Request" the code starts 9 characters in, so this takes "400".
        found.push_back(answer.substr(at + 9, 3));
    }
    return found;
}

// GoogleTest builds a new fixture for each test, so both counters start at 0 every time. A test's
// Served is a local of the test body and is therefore destroyed before the application and
// counters it works with.
class Framing : public ::testing::Test {
protected:
    Framing() {
        app_.add_route("POST", "/echo", {json_body_param()}, [this](Request& request) {
            ++echoed_;
            return request.body();
        });
        app_.add_route("GET", "/smuggled", {}, [this](Request&) {
            ++smuggled_;
            return Json{{"smuggled", true}};
        });
    }

    // A request to /echo with the given header lines (each ending in CR LF) and raw body, followed
    // on the same connection by a request that must never run when the first one is refused.
    std::string echo_then_smuggled(const Served& served, const std::string& headers, const std::string& body) const {
        // The GET starts right after the body with no separator, so a server that misjudged the
        // body's end would run it. Neither request asks for Connection: close, so the exchange
        // ends only if the server closes by itself.
        return "POST /echo HTTP/1.1\r\nHost: " + served.host() + "\r\nContent-Type: application/json\r\n" + headers +
               "\r\n" + body + "GET /smuggled HTTP/1.1\r\nHost: " + served.host() + "\r\n\r\n";
    }

    Application app_;
    // Atomic because the handlers raise it while the test's own thread waits on the socket.
    std::atomic<int> echoed_{0};
    std::atomic<int> smuggled_{0};
};

TEST_F(Framing, BrokenBodyFramingIsRefusedAndEndsTheConnection) {
    Served served(app_);
    struct Case {
        const char* what;
        std::string headers;
        std::string body;
        const char* status;
    };
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    // The sizes matter here. 10000000000000000 in hex is 2^64, one more than 64 bits hold. In the
    // "longer than its size" case the two bytes {} are followed by a brace where CR LF must stand.
    // In the "cut by a request" case the 7 bytes {"a":1} form a whole chunk, so the next size line
    // read is "GET /smuggled HTTP/1.1". Codings that end in chunked but include an unknown one
    // give 501, while a list that does not end in chunked gives 400.
    const std::vector<Case> cases = {
        {"invalid chunk size", chunked, "zz\r\n{}\r\n0\r\n\r\n", "400"},
        {"chunk size then junk", chunked, "2 x\r\n{}\r\n0\r\n\r\n", "400"},
        {"blank before chunk size", chunked, " 2\r\n{}\r\n0\r\n\r\n", "400"},
        {"chunk size past 63 bits", chunked, "10000000000000000\r\n{}\r\n0\r\n\r\n", "400"},
        {"chunk data longer than its size", chunked, "2\r\n{}}\r\n0\r\n\r\n", "400"},
        {"chunked body cut by a request", chunked, "7\r\n{\"a\":1}\r\n", "400"},
        {"Content-Length with Transfer-Encoding", "Content-Length: 2\r\n" + chunked, "2\r\n{}\r\n0\r\n\r\n", "400"},
        {"Transfer-Encoding gzip", "Transfer-Encoding: gzip\r\n", "{}", "400"},
        {"Transfer-Encoding identity", "Transfer-Encoding: identity\r\n", "{}", "400"},
        {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", "2\r\n{}\r\n0\r\n\r\n", "400"},
        {"chunked twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n",
         "400"},
        {"empty Transfer-Encoding", "Transfer-Encoding: \r\n", "{}", "400"},
        {"unknown coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", "2\r\n{}\r\n0\r\n\r\n", "501"},
        {"two Content-Length", "Content-Length: 2\r\nContent-Length: 2\r\n", "{}", "400"},
        {"Content-Length list", "Content-Length: 2, 2\r\n", "{}", "400"},
        {"negative Content-Length", "Content-Length: -2\r\n", "{}", "400"},
        {"signed Content-Length", "Content-Length: +2\r\n", "{}", "400"},
        {"non-numeric Content-Length", "Content-Length: two\r\n", "{}", "400"},
        {"empty Content-Length", "Content-Length:\r\n", "{}", "400"},
        {"overflowing Content-Length", "Content-Length: 99999999999999999999999\r\n", "{}", "400"},
        {"two Host headers", "Host: localhost\r\nContent-Length: 2\r\n", "{}", "400"},
        {"blank before the colon", "Content-Length : 2\r\n", "{}", "400"},
        {"folded header line", "Content-Length: 2\r\nX-Note: a\r\n b\r\n", "{}", "400"},
        {"header line without colon", "Content-Length: 2\r\nX-Note\r\n", "{}", "400"},
        {"control character in a value", "Content-Length: 2\r\nX-Note: a\rb\r\n", "{}", "400"},
    };
    for (const Case& c : cases) {
        const std::string answer = raw_exchange(served.port(), echo_then_smuggled(served, c.headers, c.body));
        // Comparing with a one-element list also proves that the second request got no answer.
        EXPECT_EQ(status_lines(answer), std::vector<std::string>{c.status}) << c.what << "\n" << answer;
        EXPECT_NE(ascii_lower(answer).find("connection: close\r\n"), std::string::npos) << c.what;
        EXPECT_NE(answer.find(R"({"detail":"Invalid)"), std::string::npos) << c.what << "\n" << answer;
    }
    // These checks must come before the call below, which runs the /smuggled handler and raises
    // its counter to 1.
    EXPECT_EQ(echoed_, 0);
    EXPECT_EQ(smuggled_, 0);
    EXPECT_EQ(served.call("GET", "/smuggled").status, 200);  // still serving
}

TEST_F(Framing, RequestLinesNeedAnHttp1Version) {
    Served served(app_);
    const std::string host = "Host: " + served.host() + "\r\n";
    // The \x01 escape ends at the g, which is no hex digit, so the target holds one control
    // character followed by "gled".
    for (const char* line : {"GET /smuggled 0", "GET /smuggled HTTP/2.0", "GET /smuggled HTTP/1.1 junk",
                             "GET /smuggled http/1.1", "GET /smuggled HTTP/1.10", "GET  /smuggled HTTP/1.1",
                             "GET /smuggled", "GET /smug\x01gled HTTP/1.1", "G(T /smuggled HTTP/1.1"}) {
        const std::string answer = raw_exchange(served.port(), std::string(line) + "\r\n" + host + "\r\n");
        EXPECT_EQ(status_lines(answer), std::vector<std::string>{"400"}) << line << "\n" << answer;
        // status_lines accepts any HTTP/1.x answer; this also pins the version and reason, even
        // where the request named HTTP/2.0 or no version.
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << line << "\n" << answer;
    }
    // HTTP/1.1 needs its Host; HTTP/1.0 may go without (and then meets the host check).
    EXPECT_EQ(status_lines(raw_exchange(served.port(), "GET /smuggled HTTP/1.1\r\n\r\n")),
              std::vector<std::string>{"400"});
    EXPECT_EQ(status_lines(raw_exchange(served.port(), "GET /smuggled HTTP/1.0\r\n\r\n")),
              std::vector<std::string>{"400"});
    // Checked before the next exchange, whose request is valid and does run the handler.
    EXPECT_EQ(smuggled_, 0);

    // A later HTTP/1.x is answered as HTTP/1.1; empty lines before a request line are skipped.
    const std::string later =
        raw_exchange(served.port(), "\r\n\r\nGET /smuggled HTTP/1.7\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_TRUE(later.starts_with("HTTP/1.1 200 OK\r\n")) << later;
}

TEST_F(Framing, ChunkedBodiesAreReadWholeWithExtensionsAndTrailers) {
    Served served(app_);
    const std::string host = "Host: " + served.host() + "\r\n";
    // The chunks hold 3, 5 and 1 bytes, {"a then ":"b" then }, which join to {"a":"b"}. The
    // extension after the first size must not count as data, and the capital in "Chunked" must not
    // matter. The first request leaves the connection open for the second, and only the second
    // asks to close it.
    const std::string answer =
        raw_exchange(served.port(), "POST /echo HTTP/1.1\r\n" + host +
                                        "Content-Type: application/json\r\nTransfer-Encoding: Chunked\r\n\r\n"
                                        "3;note=\"first part\"\r\n{\"a\r\n"
                                        "5\r\n\":\"b\"\r\n1\r\n}\r\n"
                                        "0\r\nX-Checksum: 1234\r\nX-Other: yes\r\n\r\n"
                                        // The trailers are not the next request: this one is.
                                        "POST /echo HTTP/1.1\r\n" +
                                        host +
                                        "Content-Type: application/json\r\nContent-Length: 9\r\n"
                                        "Connection: close\r\n\r\n{\"c\":\"d\"}");
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(status_lines(answer), (std::vector<std::string>{"200", "200"})) << answer;
    EXPECT_NE(answer.find(R"({"a":"b"})"), std::string::npos) << answer;
    EXPECT_NE(answer.find(R"({"c":"d"})"), std::string::npos) << answer;
    EXPECT_EQ(echoed_, 2);

    // A trailer section that breaks the field syntax is a broken body.
    const std::string bad_trailer =
        raw_exchange(served.port(), "POST /echo HTTP/1.1\r\n" + host +
                                        "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nno colon\r\n\r\n");
    // The request does not ask for a close, so getting here at all shows that the server ended the
    // connection after refusing.
    EXPECT_EQ(status_lines(bad_trailer), std::vector<std::string>{"400"}) << bad_trailer;
}

TEST_F(Framing, PipelinedRequestsAreAnsweredInOrder) {
    Served served(app_);
    const std::string host = "Host: " + served.host() + "\r\n";
    std::string text;
    // The body {"i":0} is 7 bytes only while i has one digit; a loop past 9 would need a computed
    // Content-Length.
    for (int i = 0; i < 3; ++i) {
        text += "POST /echo HTTP/1.1\r\n" + host +
                "Content-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"i\":" + std::to_string(i) + "}";
    }
    text += "GET /smuggled HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    const std::string answer = raw_exchange(served.port(), text);
    EXPECT_EQ(status_lines(answer), (std::vector<std::string>{"200", "200", "200", "200"})) << answer;
    // If {"i":0} or {"i":1} were missing, find would give npos, the largest value, and one of
    // these two comparisons would fail.
    EXPECT_LT(answer.find(R"({"i":0})"), answer.find(R"({"i":1})"));
    EXPECT_LT(answer.find(R"({"i":1})"), answer.find(R"({"i":2})"));
    EXPECT_EQ(smuggled_, 1);
}

}  // namespace
}  // namespace irvo::http_test
