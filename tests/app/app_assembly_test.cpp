#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include <pqxx/pqxx>

#include "tarvel/messaging/messaging.h"
#include "tarvel/storage/storage.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/core/backend_fixture.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/named_timeout.h"

namespace irvo::app::test {
namespace {

using namespace irvo::core;
using namespace irvo::core::test;

using AppAssembly = BackendTest;

TEST_F(AppAssembly, StoredFileMountsComeBeforeTheFrontEnd) {
    assemble();
    write_file(settings().UPLOADS_DIR / "conversations" / "1" / "2" / "note.txt", "stored");
    write_file(settings().UPLOADS_DIR / "page.html", "<script>alert(1)</script>");
    write_file(settings().PICTURES_DIR / "image.svg", "<svg/>");
    write_file(settings().GENERATED_DOCS_DIR / "report.md", "# Report");
    Served served(app_);

    for (const char* missing : {"/uploads/none.png", "/static/none.pdf", "/pictures/none.png"}) {
        const Reply reply = served.call("GET", missing);
        EXPECT_EQ(reply.status, 404) << missing;
        EXPECT_EQ(reply.body, R"({"detail":"Not Found"})") << missing;
    }

    const Reply stored = served.call("GET", "/uploads/conversations/1/2/note.txt");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "stored");
    EXPECT_EQ(stored.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(served.call("GET", "/static/report.md").body, "# Report");

    // Pages and images that can carry script are offered as downloads, never rendered here.
    for (const char* active : {"/uploads/page.html", "/pictures/image.svg"}) {
        const Reply reply = served.call("GET", active);
        EXPECT_EQ(reply.status, 200) << active;
        EXPECT_NE(reply.header("content-disposition").find("attachment"), std::string::npos) << active;
    }

    // A mount takes every method under its prefix.
    EXPECT_EQ(served.call("POST", "/uploads/page.html", "{}").status, 405);
}

TEST_F(AppAssembly, ApiRoutesAnswerAndUnknownPathsFallToTheFrontEnd) {
    assemble();
    Served served(app_);

    EXPECT_EQ(served.call("GET", "/api/pack/meta").status, 200);
    EXPECT_EQ(served.call("GET", "/api/skills/categories").body, R"({"ok":true,"categories":[]})");
    EXPECT_EQ(served.call("POST", "/api/pack/switch", "[]").status, 422);
    EXPECT_EQ(served.call("POST", "/api/pack/switch").status, 422);  // no body at all
    // Routes of the storage area stand before the catch-all too.
    EXPECT_EQ(served.call("GET", "/api/conversations/abc/messages").status, 422);
    EXPECT_EQ(served.call("DELETE", "/api/conversations/abc").status, 422);
    EXPECT_TRUE(served.call("GET", "/api/auth/stored-token").json().contains("ok"));
    // So do the document routes and the template fill route.
    EXPECT_EQ(served.call("POST", "/api/docs/test_create", "{}").status, 422);
    EXPECT_EQ(served.call("POST", "/api/docs/from_chat_messages", "{}").status, 422);
    EXPECT_EQ(served.call("POST", "/api/templates/fill_test", "{}").status, 422);
    // And the image relays, which refuse a blank request before they ask anyone.
    EXPECT_EQ(served.call("POST", "/api/images/generate", "[]").status, 422);
    EXPECT_EQ(served.call("POST", "/api/vision/rewrite_prompt", "{}").json()["detail"], "user_text is required");
    // And the project routes with the project file reading API.
    EXPECT_EQ(served.call("GET", "/api/projects/abc/files").status, 422);
    EXPECT_EQ(served.call("GET", "/api/projects?include_archived=maybe").status, 422);
    for (const char* path : {"/api/projects/list_files", "/api/projects/read", "/api/projects/search"}) {
        EXPECT_EQ(served.call("POST", path, "{}").status, 422) << path;
    }

    const Reply unknown = served.call("GET", "/api/nothing-here");
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, "<html>front end</html>");
    // Other methods on unknown paths reach the "/" mount, which only serves files.
    EXPECT_EQ(served.call("POST", "/api/nothing-here", "{}").status, 405);
}

// A JSON object of exactly `size` bytes: one key whose text fills it.
std::string json_body_of_size(std::size_t size) {
    const std::string head = R"({"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + R"("})";
}

TEST_F(AppAssembly, EveryRouteCapsItsBodyByWhatItCarries) {
    storage::test::TestDatabase database;
    fakes::FakeCloud cloud;
    env_.set("IRVO_CLOUD_BASE_URL", cloud.base_url());
    assemble();
    Served served(app_);

    constexpr std::uint64_t MiB = 1024 * 1024;
    const struct {
        const char* method;
        const char* path;
        std::uint64_t limit;
        const char* named;
    } routes[] = {
        // Bodies that carry attachments or pictures inline, as the front-end socket's messages do.
        {"POST", "/api/chat/stream", 100 * MiB, "100 MiB"},
        {"POST", "/api/conversations/1/messages", 100 * MiB, "100 MiB"},
        {"POST", "/api/images/generate", 100 * MiB, "100 MiB"},
        {"POST", "/api/vision/rewrite_prompt", 100 * MiB, "100 MiB"},
        // A whole file of up to 16 MiB, each byte of it perhaps escaped in six.
        {"POST", "/api/code/workspaces/1/write", 97 * MiB, "97 MiB"},
        // Records.
        {"POST", "/api/pack/switch", MiB, "1 MiB"},
        {"POST", "/api/code/workspaces", MiB, "1 MiB"},
        {"POST", "/api/code/workspaces/1/rename", MiB, "1 MiB"},
        {"POST", "/api/code/workspaces/1/find_files", MiB, "1 MiB"},
        {"POST", "/api/code/workspaces/1/search", MiB, "1 MiB"},
        {"POST", "/api/code/workspaces/1/read", MiB, "1 MiB"},
        {"POST", "/api/projects", MiB, "1 MiB"},
        {"PATCH", "/api/projects/1", MiB, "1 MiB"},
        {"POST", "/api/projects/list_files", MiB, "1 MiB"},
        {"POST", "/api/projects/read", MiB, "1 MiB"},
        {"POST", "/api/projects/search", MiB, "1 MiB"},
        {"POST", "/api/templates/fill_test", MiB, "1 MiB"},
        {"POST", "/api/conversations", MiB, "1 MiB"},
        {"PATCH", "/api/conversations/1", MiB, "1 MiB"},
        {"POST", "/api/conversations/1/title", MiB, "1 MiB"},
        {"POST", "/api/docs/test_create", MiB, "1 MiB"},
        {"POST", "/api/docs/from_chat_messages", MiB, "1 MiB"},
        {"POST", "/api/gmail/send", MiB, "1 MiB"},
    };
    const auto announced = [&](const std::string& method, const std::string& path, std::uint64_t length,
                               const std::string& type) {
        return served.raw(method + " " + path + " HTTP/1.1\r\nHost: " + served.host() + "\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n");
    };
    // The first line the server answers to a head that announces `length` bytes and waits for the
    // go-ahead ("100 Continue") before it sends them; the body is never sent.
    const auto answer_to_announced = [&](const std::string& method, const std::string& path, std::uint64_t length) {
        constexpr std::chrono::seconds LIMIT{10};
        return irvo::test::naming_timeout(
            "the answer to a head of " + method + " " + path + " announcing " + std::to_string(length) + " bytes",
            LIMIT, [&] {
                Poco::Net::StreamSocket socket(
                    Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(served.port())));
                socket.setReceiveTimeout(Poco::Timespan(LIMIT.count(), 0));
                const std::string head =
                    method + " " + path + " HTTP/1.1\r\nHost: " + served.host() +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) +
                    "\r\nExpect: 100-continue\r\n\r\n";
                socket.sendBytes(head.data(), static_cast<int>(head.size()));
                std::string answer;
                char buffer[1024];
                for (int got; answer.find("\r\n") == std::string::npos &&
                              (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
                    answer.append(buffer, static_cast<std::size_t>(got));
                }
                return answer.substr(0, answer.find("\r\n"));
            });
    };
    for (const auto& route : routes) {
        // A body of exactly the limit is asked for; one byte more is refused before it is sent.
        EXPECT_EQ(answer_to_announced(route.method, route.path, route.limit), "HTTP/1.1 100 Continue") << route.path;
        const Reply over = announced(route.method, route.path, route.limit + 1, "application/json");
        EXPECT_EQ(over.status, 413) << route.path;
        EXPECT_EQ(over.body, std::string(R"({"detail":"Request body too large: the limit of this route is )") +
                                 route.named + R"("})")
            << route.path;
    }
    // A body of exactly the limit, sent, is read whole and reaches the route's own checks. Reading
    // it takes the same steps at any limit (the server's own tests send bodies at and past theirs),
    // so the records' limit shows it here; each route's own limit is shown by its announced length.
    const Reply within = served.call("POST", "/api/pack/switch", json_body_of_size(MiB));
    EXPECT_NE(within.status, 413);
    EXPECT_NE(within.status, 0);
    // The upload route takes a project file of up to 100 MiB; its form's framing comes on top.
    const Reply upload = announced("POST", "/api/projects/1/files", 100 * MiB + BodyLimits::kFormFramingBytes + 1,
                                   "multipart/form-data; boundary=XYZ");
    EXPECT_EQ(upload.status, 413);
    EXPECT_EQ(upload.body, R"({"detail":"Request body too large: the limit of this route is 100 MiB"})");
}

TEST_F(AppAssembly, CrossOriginPolicyDefaultsToTheServersOwnOrigins) {
    struct Case {
        const char* cors_origins;  // null: unset
        const char* port;          // null: unset
        std::vector<std::string> allowed;
        std::vector<std::string> refused;
    };
    const std::vector<Case> cases = {
        {nullptr,
         nullptr,
         {"http://127.0.0.1:8001", "http://localhost:8001"},
         {"http://evil.example", "http://127.0.0.1:8002", "https://127.0.0.1:8001"}},
        {nullptr, "9100", {"http://127.0.0.1:9100", "http://localhost:9100"}, {"http://127.0.0.1:8001"}},
        {"http://a.example, http://b.example:3000",
         nullptr,
         {"http://a.example", "http://b.example:3000"},
         {"http://127.0.0.1:8001", "http://evil.example"}},
        {"", nullptr, {}, {"http://127.0.0.1:8001"}},
    };
    for (const Case& c : cases) {
        irvo::test::ScopedEnv env;
        if (c.cors_origins != nullptr) {
            env.set("IRVO_CORS_ORIGINS", c.cors_origins);
        }
        if (c.port != nullptr) {
            env.set("IRVO_PORT", c.port);
        }
        Application app;
        app.set_cors(cors_policy_from_environment());
        app.add_route("POST", "/api/pack/switch", {}, [](Request&) -> Response { return Json{{"ok", true}}; });
        Served served(app);
        const auto preflight = [&](const std::string& origin) {
            return served.call("OPTIONS", "/api/pack/switch", "", "",
                               {{"Origin", origin}, {"Access-Control-Request-Method", "POST"}});
        };
        for (const std::string& origin : c.allowed) {
            const Reply reply = preflight(origin);
            EXPECT_EQ(reply.status, 200) << origin;
            EXPECT_EQ(reply.header("access-control-allow-origin"), origin);
            EXPECT_EQ(reply.header("access-control-allow-credentials"), "true");
            EXPECT_EQ(served.call("POST", "/api/pack/switch", "{}", "application/json", {{"Origin", origin}}).status,
                      200);
        }
        for (const std::string& origin : c.refused) {
            const Reply reply = preflight(origin);
            EXPECT_EQ(reply.status, 400) << origin;
            EXPECT_FALSE(reply.has_header("access-control-allow-origin")) << origin;
            EXPECT_EQ(served.call("POST", "/api/pack/switch", "{}", "application/json", {{"Origin", origin}}).status,
                      403)
                << origin;
        }
    }
}

TEST_F(AppAssembly, StartupStepCreatesTheSchemaAndFailsWithoutADatabase) {
    assemble();
    {
        storage::test::TestDatabase database;
        const std::vector<std::string> lines = printed_lines([this] { app_.run_startup(); });
        const std::string relay_started = "[WS_CLIENT] Background relay thread started";
        EXPECT_EQ(std::find(lines.begin(), lines.end(), relay_started), lines.end()) << "the relay waits for serving";

        // Once the server listens: the ready line, then the relay.
        const std::vector<std::string> serving = printed_lines([this] { app_.run_serving(8123); });
        messaging::stop_ws_relay();
        const auto ready = std::find(serving.begin(), serving.end(),
                                     "[READY] Irvo Local is ready: open http://127.0.0.1:8123/ (pack general)");
        EXPECT_EQ(ready, serving.begin()) << ::testing::PrintToString(serving);
        EXPECT_NE(std::find(ready, serving.end(), relay_started), serving.end()) << ::testing::PrintToString(serving);

        pqxx::connection connection(storage::connection_string(database.name()));
        pqxx::nontransaction query(connection);
        EXPECT_EQ(query.exec("SELECT to_regclass('public.conversations') IS NOT NULL")[0][0].as<bool>(), true);
    }
    irvo::test::ScopedEnv env;
    env.set("IRVO_DB_HOST", "127.0.0.1");
    env.set("IRVO_DB_PORT", "1");
    EXPECT_ANY_THROW(printed_lines([this] { app_.run_startup(); }));
}

TEST_F(AppAssembly, TheReadyLineNamesThePackAndWhereAFrontEndBuildIsLookedFor) {
    // A pack name that names no pack: warned again at the end, with the valid ids, and the ready
    // line tells the pack that runs.
    env_.set("IRVO_LOCAL_PACK", "Sales");
    assemble();
    const fs::path missing = base() / "nowhere" / "dist";
    const std::vector<std::string> lines = printed_lines([&] {
        announce_ready(8124, std::nullopt, {missing, fs::current_path() / "dist"});
    });
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "[PACK WARNING] There is no pack 'sales': the general pack runs instead. Valid pack ids: "
                  "general, code, legal, realtor, medical, commercial_realtor, fitness (set IRVO_LOCAL_PACK "
                  "to one of them)",
                  "[READY] The Irvo Local API is ready (pack general): try http://127.0.0.1:8124/api/pack/meta; "
                  "there is no front end to open: the front end is not part of this repository.",
                  "[READY] A front-end build (a \"dist\" folder holding index.html) is served when it is "
                  "found in: " +
                      missing.string() + ", " + (fs::current_path() / "dist").string() + " (looked for at start-up)"}));

    // A known pack: no warning.
    env_.set("IRVO_LOCAL_PACK", "legal");
    printed_lines([this] { install_settings(resolve_settings(base())); });
    EXPECT_EQ(printed_lines([&] { announce_ready(8125, dist(), {dist()}); }),
              std::vector<std::string>{"[READY] Irvo Local is ready: open http://127.0.0.1:8125/ (pack legal)"});
}

// The address in the ready line answers: the page of the front-end build, or without one an API
// route. A "dist" folder without "index.html" is no front-end build.
TEST_F(AppAssembly, TheReadyLinesAddressAnswers) {
    const auto address_in = [](const std::vector<std::string>& lines) {
        const std::size_t start = lines.at(0).find("http://");
        const std::size_t end = lines.at(0).find_first_of(" ;", start);
        return start == std::string::npos ? std::string() : lines.at(0).substr(start, end - start);
    };
    const auto path_of = [](const std::string& address) { return address.substr(address.find('/', 7)); };
    {
        assemble();
        Served served(app_);
        const std::string address = address_in(printed_lines([&] { announce_ready(served.port(), dist(), {dist()}); }));
        EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(served.port()) + "/");
        const Reply page = served.call("GET", path_of(address));
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.body, "<html>front end</html>");
    }
    fs::remove(dist() / "index.html");
    Application bare;
    const std::vector<std::string> lines = printed_lines([&] {
        app::assemble_application(bare, FrontendFolders{home() / "none", {dist()}});
    });
    const std::string none_found = "[FRONTEND] No dist folder found, checked: ['" + dist().string() + "']";
    EXPECT_NE(std::find(lines.begin(), lines.end(), none_found), lines.end()) << ::testing::PrintToString(lines);
    Served served(bare);
    const std::string address =
        address_in(printed_lines([&] { announce_ready(served.port(), std::nullopt, {dist()}); }));
    ASSERT_EQ(address, "http://127.0.0.1:" + std::to_string(served.port()) + "/api/pack/meta");
    const Reply meta = served.call("GET", path_of(address));
    EXPECT_EQ(meta.status, 200);
    EXPECT_EQ(meta.json()["id"], "general");
    EXPECT_EQ(served.call("GET", "/").status, 404);  // the folder without a page is not served
}

}  // namespace
}  // namespace irvo::app::test
