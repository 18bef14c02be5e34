/*
 * Checks which requests the server turns away by Host, request target, Origin or malformed input,
 * and which still get through. The tests share a fixture whose state-changing handlers count their
 * runs, so a refusal can be shown by its status and by a count that stays at zero. Each test
 * starts its own server on the fixture's application and sends either ordinary calls or
 * hand-written requests where the exact bytes matter.
 */
#include <chrono>

#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

// GoogleTest builds a new fixture for each test, so the count starts at zero every time. The
// handlers capture `this`; the server is a local of the test body and is therefore gone before the
// fixture is.
class Safety : public ::testing::Test {
protected:
    Safety() {
        app_.add_route("GET", "/api/pack/meta", {}, [](Request&) { return Json{{"ok", true}}; });
        app_.add_route("POST", "/api/pack/switch", {json_body_param()}, [this](Request&) {
            ++changes_;
            return Json{{"ok", true}};
        });
        app_.add_route(
            "DELETE", "/api/conversations/{cid}", {},
            [this](Request&) {
                ++changes_;
                return Response();
            },
            204);
        // An origin is scheme, host and port together, so these two entries admit port 8001 and no
        // other. The flag makes replies allow credentials.
        app_.set_cors(CorsPolicy{{"http://127.0.0.1:8001", "http://localhost:8001"}, true});
    }

    Application app_;
    // Runs of the POST and DELETE handlers; the GET handler leaves it alone.
    int changes_ = 0;
};

TEST_F(Safety, HostMustNameLoopbackAtTheServingPort) {
    Served served(app_);
    const std::string port = std::to_string(served.port());
    // Host names compare without regard to case, and the IPv6 loopback address is written in
    // brackets.
    for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "LocalHost:" + port, "[::1]:" + port}) {
        EXPECT_EQ(served.raw_request("GET", "/api/pack/meta", "Host: " + host + "\r\n", false).status, 200) << host;
    }
    // In turn: a foreign name at the right port, a name that merely begins with the loopback
    // address, a wrong port, no port, an empty port and an empty value. Comparing prefixes or
    // names alone would let some of them through.
    for (const std::string& host :
         {std::string("evil.example:") + port, "127.0.0.1.evil.example:" + port, std::string("127.0.0.1:1"),
          std::string("127.0.0.1"), std::string("localhost:"), std::string("")}) {
        const Reply reply = served.raw_request("GET", "/api/pack/meta", "Host: " + host + "\r\n", false);
        EXPECT_EQ(reply.status, 400) << host;
        EXPECT_EQ(reply.body, R"({"detail":"Host not allowed"})") << host;
    }
    // HTTP/1.0 does not itself require a Host header, so this refusal is the server's own rule.
    EXPECT_EQ(served.raw("GET /api/pack/meta HTTP/1.0\r\n\r\n").status, 400);  // no Host at all
}

TEST_F(Safety, AbsoluteTargetMustNameLoopbackAtTheServingPort) {
    Served served(app_);
    const std::string port = std::to_string(served.port());
    // The Host header is the server's own each time: the target alone names the host.
    for (const std::string& target :
         {"http://127.0.0.1:" + port + "/api/pack/meta", "HTTP://localhost:" + port + "/api/pack/meta?x=1"}) {
        // The scheme may be in capitals, and the path inside the URL is routed as usual, without
        // its query.
        EXPECT_EQ(served.raw_request("GET", target).status, 200) << target;
    }
    // A loopback address is not enough: a missing port, user information before the host, or a
    // scheme other than http is refused too.
    for (const std::string& target :
         {std::string("http://evil.example/api/pack/meta"), "http://evil.example:" + port + "/api/pack/meta",
          "http://127.0.0.1.evil.example:" + port + "/api/pack/meta", std::string("http://127.0.0.1/api/pack/meta"),
          "http://user@127.0.0.1:" + port + "/api/pack/meta", "https://127.0.0.1:" + port + "/api/pack/meta",
          "ftp://127.0.0.1:" + port + "/api/pack/meta"}) {
        const Reply reply = served.raw_request("GET", target);
        EXPECT_EQ(reply.status, 400) << target;
        EXPECT_EQ(reply.body, R"({"detail":"Host not allowed"})") << target;
    }
    // Sent to a route that counts its runs, so the unchanged count shows that the refusal came
    // before the handler.
    const Reply post = served.raw_request("DELETE", "http://evil.example/api/conversations/1");
    EXPECT_EQ(post.status, 400);
    EXPECT_EQ(changes_, 0);
}

TEST_F(Safety, PreflightFollowsTheAllowedOrigins) {
    Served served(app_);
    const Reply allowed = served.call("OPTIONS", "/api/pack/switch", "", "",
                                      {{"Origin", "http://127.0.0.1:8001"},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "content-type,x-custom"}});
    EXPECT_EQ(allowed.status, 200);
    // The origin is repeated exactly because browsers reject the wildcard "*" for requests with
    // credentials.
    EXPECT_EQ(allowed.header("access-control-allow-origin"), "http://127.0.0.1:8001");
    EXPECT_EQ(allowed.header("access-control-allow-credentials"), "true");
    EXPECT_EQ(allowed.header("access-control-allow-headers"), "content-type,x-custom");
    // PATCH is listed although this path has only a POST route: the methods come from the policy,
    // not from the routes of the path.
    EXPECT_NE(allowed.header("access-control-allow-methods").find("PATCH"), std::string::npos);

    const Reply refused = served.call("OPTIONS", "/api/pack/switch", "", "",
                                      {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"detail":"Disallowed CORS origin"})");
    EXPECT_FALSE(refused.has_header("access-control-allow-origin"));

    const Reply simple = served.call("GET", "/api/pack/meta", "", "", {{"Origin", "http://localhost:8001"}});
    EXPECT_EQ(simple.header("access-control-allow-origin"), "http://localhost:8001");
    // The reply depends on the Origin header, and Vary keeps a cache from reusing it for another
    // origin.
    EXPECT_EQ(simple.header("vary"), "Origin");
    // Another origin may read nothing cross-origin, but a GET is still served.
    const Reply foreign = served.call("GET", "/api/pack/meta", "", "", {{"Origin", "http://evil.example"}});
    EXPECT_EQ(foreign.status, 200);
    EXPECT_FALSE(foreign.has_header("access-control-allow-origin"));
}

// Withholding CORS headers only stops a page from reading the reply; a simple request would still
// run its handler. State-changing calls therefore need a refusal of their own.
TEST_F(Safety, ForeignOriginCannotChangeState) {
    Served served(app_);
    // Browsers send "null" for opaque origins, such as sandboxed frames. The last entry has an
    // allowed host but a different port.
    for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:9999"}) {
        const Reply post = served.call("POST", "/api/pack/switch", "{}", "application/json", {{"Origin", origin}});
        EXPECT_EQ(post.status, 403) << origin;
        EXPECT_EQ(post.body, R"({"detail":"Origin not allowed"})");
        EXPECT_EQ(served.call("DELETE", "/api/conversations/1", "", "", {{"Origin", origin}}).status, 403);
        // A WebSocket handshake is a GET that browsers do not hold to CORS, so it needs the Origin
        // check as well. The fixture has no such route, so 403 instead of 404 shows that the check
        // comes before the route lookup.
        const Reply upgrade = served.raw_request("GET", "/api/ws/frontend",
                                                 std::string("Origin: ") + origin +
                                                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                     "Sec-WebSocket-Version: 13\r\n");
        EXPECT_EQ(upgrade.status, 403) << origin;
    }
    EXPECT_EQ(changes_, 0);

    // Allowed origins, the server's own origin (the front end it serves) and local programs without
    // an Origin header all get through.
    for (const std::vector<std::pair<std::string, std::string>>& headers :
         {std::vector<std::pair<std::string, std::string>>{{"Origin", "http://localhost:8001"}},
          std::vector<std::pair<std::string, std::string>>{{"Origin", "http://" + served.host()}},
          std::vector<std::pair<std::string, std::string>>{}}) {
        EXPECT_EQ(served.call("POST", "/api/pack/switch", "{}", "application/json", headers).status, 200);
    }
    // One run for each of the three header sets. It also proves that the counter works, which
    // gives the zero above its meaning.
    EXPECT_EQ(changes_, 3);
}

TEST_F(Safety, MalformedRequestsGetAClearAnswerAndNoHang) {
    Served served(app_, ServerOptions{16, 16, 64, std::chrono::seconds(5), std::chrono::seconds(1)});
    const Reply long_header = served.raw_request("GET", "/api/pack/meta", "X-Big: " + std::string(20000, 'a') + "\r\n");
    EXPECT_EQ(long_header.status, 400);
    // Only the start is compared, as the detail text goes on after these words.
    EXPECT_TRUE(long_header.body.starts_with(R"({"detail":"Invalid or oversized request head)")) << long_header.body;

    // 200 short lines come to 2090 bytes, far less than the 20000 of the single header above, so
    // this case is about the number of headers.
    std::string many;
    for (int i = 0; i < 200; ++i) {
        many += "X-H" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_EQ(served.raw_request("GET", "/api/pack/meta", many).status, 400);
    EXPECT_EQ(served.raw("NONSENSE\r\n\r\n").status, 400);
    // "%zz" is not a valid escape. "%00" below is one, but it decodes to a NUL character, which is
    // refused in its own right.
    EXPECT_EQ(served.raw_request("GET", "/api/pack/%zz").status, 400);
    EXPECT_EQ(served.raw_request("GET", "/api/pack/meta%00").json()["detail"], "Invalid request path");

    // A body shorter than its declared length ends with the request time-out (408), not a hung thread:
    // the 408 is the server's own time-out answering (a hung server would leave the client's read to fail).
    const Reply short_body = served.raw("POST /api/pack/switch HTTP/1.1\r\nHost: " + served.host() +
                                        "\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n{}");
    // Ten bytes are declared and two are sent, so the server waits for eight more. The "{}" that
    // did arrive is valid JSON and must not be taken for the whole body.
    EXPECT_EQ(short_body.status, 408);
    EXPECT_EQ(short_body.body, R"({"detail":"Request Timeout"})");
    EXPECT_EQ(served.call("GET", "/api/pack/meta").status, 200);
}

}  // namespace
}  // namespace irvo::http_test
