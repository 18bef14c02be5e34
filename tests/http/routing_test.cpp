/*
 * Checks how a request finds its handler, first with path templates alone, then with routes and
 * folder mounts behind a running server. A test registers its handlers on an Application, starts
 * Served on it and compares the replies, so the order of registration is part of what is checked.
 * Handlers answer with a name or with captured values, which lets the body show which of them ran.
 * Registration mistakes need no server, since they throw at once.
 */
#include <fstream>

#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

// A plain placeholder takes one non-empty segment; a `:path` placeholder takes the rest, slashes
// included, and may be empty. The slash before it is literal: "/files/{path:path}" matches
// "/files/" with an empty value, but not "/files".
TEST(PathTemplate, MatchesSegmentsAndTheWholeRest) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
        std::map<std::string, std::string> values;
    };
    const std::vector<Case> cases = {
        {"/api/conversations", "/api/conversations", true, {}},
        {"/api/conversations", "/api/conversations/", false, {}},
        {"/api/conversations/{cid}/messages", "/api/conversations/7/messages", true, {{"cid", "7"}}},
        {"/api/conversations/{cid}/messages", "/api/conversations//messages", false, {}},
        {"/api/conversations/{cid}", "/api/conversations/7/messages", false, {}},
        {"/{path:path}", "/", true, {{"path", ""}}},
        {"/{path:path}", "/settings/profile", true, {{"path", "settings/profile"}}},
        {"/files/{path:path}", "/files", false, {}},
        {"/files/{path:path}", "/files/", true, {{"path", ""}}},
        {"/", "/", true, {}},
        {"/", "/x", false, {}},
    };
    for (const Case& c : cases) {
        const auto values = PathTemplate(c.pattern).match(c.path);
        ASSERT_EQ(values.has_value(), c.matches) << c.pattern << " " << c.path;
        if (values) {
            // Copied into a map so that the comparison does not depend on the container or the
            // order in which match() returns its values.
            const std::map<std::string, std::string> got(values->begin(), values->end());
            EXPECT_EQ(got, c.values) << c.path;
        }
    }
    // In turn: no leading slash, an unknown converter, a rest placeholder with more template after
    // it, and a placeholder sharing its segment with literal text. The constructor throws, before
    // any path is matched.
    for (const char* bad : {"api", "/a/{x:int}", "/a/{p:path}/b", "/a/x{y}"}) {
        EXPECT_THROW(PathTemplate{bad}, std::invalid_argument) << bad;
    }
}

// Reports which route ran and what it captured. param() throws for a name the route did not
// capture, and that name is left out of the answer.
Response echo(const std::string& name, Request& request) {
    Json params = Json::object();
    for (const char* key : {"cid", "path", "rest"}) {
        try {
            // The right side of an assignment is evaluated first, so a throw leaves no null entry
            // under this key.
            params[key] = request.param(key);
        } catch (const std::out_of_range&) {
        }
    }
    return Json{{"route", name}, {"params", params}};
}

TEST(Routing, FirstRegisteredMatchWinsWithPathParameters) {
    Application app;
    // Must come before the `{cid}` route, whose template also matches "special" and would win if
    // it were registered first.
    app.add_route("GET", "/api/conversations/special", {}, [](Request& r) { return echo("special", r); });
    app.add_route("GET", "/api/conversations/{cid}", {path_param("cid", ParamType::integer)},
                  [](Request& r) { return echo("by-id", r); });
    app.add_route(
        "DELETE", "/api/conversations/{cid}", {path_param("cid", ParamType::integer)},
        [](Request&) { return Response(); }, 204);
    // `rest` is not declared as a parameter, yet the handler can read it: a capture reaches the
    // request as text without a declaration.
    app.add_route("GET", "/api/files/{rest:path}", {}, [](Request& r) { return echo("files", r); });
    Served served(app);

    EXPECT_EQ(served.call("GET", "/api/conversations/special").json()["route"], "special");
    const Reply by_id = served.call("GET", "/api/conversations/42");
    // 42 stands without quotes because the route declares `cid` as an integer and the captured
    // text is converted.
    EXPECT_EQ(by_id.body, R"({"route":"by-id","params":{"cid":42}})");
    EXPECT_EQ(by_id.header("content-type"), "application/json");

    const Reply deleted = served.call("DELETE", "/api/conversations/7");
    EXPECT_EQ(deleted.status, 204);
    EXPECT_EQ(deleted.body, "");

    // Decoded before matching: "%20" is a blank, "%2F" a slash inside the rest.
    EXPECT_EQ(served.call("GET", "/api/files/a%20b%2Fc.txt").json()["params"]["rest"], "a b/c.txt");

    const Reply wrong_method = served.call("POST", "/api/conversations/7");
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.body, R"({"detail":"Method Not Allowed"})");
    // Allow names every method of the path, whichever route declares it.
    EXPECT_EQ(wrong_method.header("allow"), "GET, HEAD, DELETE");
    // "special" itself is registered for GET alone. DELETE comes from the `{cid}` template, which
    // matches on text before the integer type matters.
    EXPECT_EQ(served.call("PATCH", "/api/conversations/special").header("allow"), "GET, HEAD, DELETE");

    const Reply unknown = served.call("GET", "/api/nothing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"detail":"Not Found"})");

    // GET routes answer HEAD with the headers only.
    const Reply head = served.raw_request("HEAD", "/api/conversations/special");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
}

// The layout the back end assembles: mounts, API routes, then "/assets", the catch-all and the
// page mount "/", matched in that order.
TEST(Routing, MountsCatchAllAndPageMountInAssemblyOrder) {
    // Declared first, so it is destroyed after the server and the application that use its files.
    irvo::test::TempFolder dir;
    // An ofstream creates no folders, so the parents are made first. The temporary stream closes
    // at the end of its statement, which puts the text in the file before anything is served.
    const auto write = [&](const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((dir.path() / relative).parent_path());
        std::ofstream(dir.path() / relative) << text;
    };
    write("uploads/kept.txt", "kept");
    write("dist/index.html", "<html>index</html>");
    write("dist/assets/app.js", "js");

    Application app;
    app.add_mount("/uploads", dir.path() / "uploads", "uploads");
    app.add_route("GET", "/api/items", {}, [](Request&) { return Json{{"items", Json::array()}}; });
    app.add_mount("/assets", dir.path() / "dist/assets", "frontend_assets");
    // Matches every GET path, so it must follow the API route and "/assets"; placed earlier, it
    // would answer for them with "page:...".
    app.add_route("GET", "/{path:path}", {path_param("path")},
                  [](Request& r) { return Response::text("page:" + r.text_param("path")); });
    app.add_mount("/", dir.path() / "dist", "frontend", MountOptions{true, false});
    Served served(app);

    EXPECT_EQ(served.call("GET", "/uploads/kept.txt").body, "kept");
    // A mount answers for its whole prefix: a missing file ends in 404 there and does not go on to
    // the catch-all, which would give "page:uploads/none.png".
    const Reply missing_upload = served.call("GET", "/uploads/none.png");
    EXPECT_EQ(missing_upload.status, 404);
    EXPECT_EQ(missing_upload.body, R"({"detail":"Not Found"})");
    EXPECT_EQ(served.call("GET", "/api/items").body, R"({"items":[]})");
    EXPECT_EQ(served.call("GET", "/api/nothing-here").body, "page:api/nothing-here");
    // The catch-all matches "/" with an empty rest, so it answers before the page mount can offer
    // index.html.
    EXPECT_EQ(served.call("GET", "/").body, "page:");
    EXPECT_EQ(served.call("GET", "/settings/profile?tab=2").body, "page:settings/profile");
    EXPECT_EQ(served.call("GET", "/assets/app.js").body, "js");
    EXPECT_EQ(served.call("GET", "/assets/missing.js").status, 404);
    // Other methods fall through the GET catch-all to the page mount, which serves only GET and HEAD.
    for (const char* path : {"/settings", "/uploads/kept.txt"}) {
        const Reply refused = served.call("PUT", path, "{}");
        EXPECT_EQ(refused.status, 405) << path;
        EXPECT_EQ(refused.header("allow"), "GET, HEAD") << path;
    }
}

// Both mistakes surface during registration: the folder is checked when it is mounted, and "other"
// names no placeholder of "/a/{id}".
TEST(Routing, MountNeedsAnExistingFolderAndPathParametersTheirTemplate) {
    Application app;
    EXPECT_THROW(app.add_mount("/static", "/nonexistent/folder/for/test", "static"), std::runtime_error);
    EXPECT_THROW(app.add_route("GET", "/a/{id}", {path_param("other")}, [](Request&) { return Response(); }),
                 std::invalid_argument);
}

}  // namespace
}  // namespace irvo::http_test
