/*
 * Starts embrix as its own process in the code pack and drives its workspace routes over HTTP
 * against a real folder, checking both the replies and the files on disk. SetUp fills the folder
 * before the server starts; the test then registers it, and the id in that reply goes into the
 * paths ws_path builds. The steps depend on their order: indexing comes before the searches, and
 * later checks expect the text an earlier write left. Near the end the test writes to the storage
 * directly, and the server answers from those same tables.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tarvel/storage/storage.h"
#include "tests/launcher/embrix_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace irvo::launcher::test {
namespace {

namespace fs = std::filesystem;
using http_test::Reply;
using irvo::test::read_file;
using irvo::test::write_file;
using Json = nlohmann::ordered_json;

// embrix in the code pack with a real folder registered as a workspace over HTTP.
class CodeWorkspaces : public Embrix {
protected:
    void SetUp() override {
        // Each file has a part: main.c and README.md are to be indexed, dep.js holds "hello" but
        // must stay out of the results, and secret.txt lies beside the root as a target for "..".
        write_file(folder_.path() / "ws" / "src" / "main.c", "int main() {\n    return hello();\n}\n");
        write_file(folder_.path() / "ws" / "README.md", "# Hello\n");
        write_file(folder_.path() / "ws" / "node_modules" / "dep.js", "hello\n");
        write_file(folder_.path() / "secret.txt", "secret\n");
        program_ = start({{"IRVO_LOCAL_PACK", "code"}});
        ASSERT_NO_FATAL_FAILURE(wait_until_serving(*program_));
    }

    Reply post(const std::string& path, const Json& body) const {
        return http_test::call(port_, "POST", path, body.dump());
    }
    // Valid only once the test has stored the registered id; before that id_ is 0.
    std::string ws_path(const std::string& rest) const { return "/api/code/workspaces/" + std::to_string(id_) + rest; }
    fs::path root() const { return folder_.path() / "ws"; }

    irvo::test::TempFolder folder_;
    std::unique_ptr<RunningProgram> program_;
    std::int64_t id_ = 0;
};

TEST_F(CodeWorkspaces, RegisterIndexFindSearchReadWriteAndListChangeEvents) {
    const Reply created = post("/api/code/workspaces", {{"title", "Demo"}, {"root_path", root().string()}});
    ASSERT_EQ(created.status, 200) << created.body << program_->log();
    id_ = created.json()["workspace"]["id"].get<std::int64_t>();
    EXPECT_EQ(created.json()["workspace"]["root_path"], root().string());

    const Reply listed = http_test::call(port_, "GET", "/api/code/workspaces");
    EXPECT_EQ(listed.json()["workspaces"][0]["title"], "Demo");

    const Reply indexed = post(ws_path("/index"), Json::object());
    ASSERT_EQ(indexed.status, 200) << indexed.body;
    EXPECT_EQ(indexed.json()["file_count"], 2);  // node_modules is not indexed

    const Reply found = post(ws_path("/find_files"), {{"filename", "main.c"}});
    EXPECT_EQ(found.json()["files"], Json({"src/main.c"}));

    // README.md has "Hello" with a capital, so a hit there shows that the search ignores case. The
    // hits are sorted because their order is not part of the check.
    const Reply searched = post(ws_path("/search"), {{"query", "hello"}});
    ASSERT_EQ(searched.status, 200) << searched.body;
    std::vector<std::string> hit_paths;
    // The named copy outlives the loop; before C++23, a range-for over part of a temporary would
    // refer into a destroyed object.
    const Json search_answer = searched.json();
    for (const Json& hit : search_answer["hits"]) hit_paths.push_back(hit["path"]);
    std::sort(hit_paths.begin(), hit_paths.end());
    EXPECT_EQ(hit_paths, (std::vector<std::string>{"README.md", "src/main.c"})) << searched.body << program_->log();

    // Lines count from 1 and the end is inclusive, so 2 to 2 gives one line, without its newline.
    // The final newline of the file does not open a fourth line.
    const Reply read = post(ws_path("/read"), {{"path", "src/main.c"}, {"start_line", 2}, {"end_line", 2}});
    EXPECT_EQ(read.json()["text"], "    return hello();");
    EXPECT_EQ(read.json()["total_lines"], 3);

    const Reply written = post(
        ws_path("/write"), {{"path", "src/main.c"}, {"start_line", 2}, {"end_line", 2}, {"content", "    return 0;"}});
    EXPECT_EQ(written.json()["ok"], true) << written.body;
    EXPECT_EQ(read_file(root() / "src" / "main.c"), "int main() {\n    return 0;\n}\n");
    // Without a line range the whole file is written, and the missing docs folder is created on
    // the way.
    EXPECT_EQ(post(ws_path("/write"), {{"path", "docs/new.md"}, {"content", "new"}}).json()["bytes_written"], 3);
    EXPECT_EQ(read_file(root() / "docs" / "new.md"), "new");
    EXPECT_EQ(post(ws_path("/read"), {{"path", "docs/new.md"}}).json()["text"], "new");

    // Nothing outside the workspace is read or written.
    for (const char* route : {"/read", "/write"}) {
        const Reply refused = post(ws_path(route), {{"path", "../secret.txt"}, {"content", "x"}});
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.body, R"({"detail":"path escapes workspace root"})");
    }
    EXPECT_EQ(read_file(folder_.path() / "secret.txt"), "secret\n");
    EXPECT_EQ(http_test::call(port_, "POST", ws_path("/read"), "[1]").status, 422);

    // A NUL in the path is refused, however the rest of it reads; the body spells it "\u0000".
    const std::string refused_nul = R"({"detail":"path escapes workspace root"})";
    for (const char* route : {"/read", "/write"}) {
        for (const char* path : {R"(..\u0000/pwn.txt)", R"(..\u0000/secret.txt)", R"(src/main.c\u0000.py)"}) {
            // Joined by hand because post() would escape the backslash again, and the server would
            // then decode six plain characters instead of a NUL.
            const std::string body = std::string(R"({"path":")") + path + R"(","content":"pwn"})";
            const Reply refused = http_test::call(port_, "POST", ws_path(route), body);
            EXPECT_EQ(refused.status, 400) << route << " " << path;
            EXPECT_EQ(refused.body, refused_nul) << route << " " << path;
        }
    }
    EXPECT_FALSE(fs::exists(folder_.path() / "pwn.txt"));
    EXPECT_EQ(read_file(folder_.path() / "secret.txt"), "secret\n");
    EXPECT_EQ(read_file(root() / "src" / "main.c"), "int main() {\n    return 0;\n}\n");

    // Ids past the 32-bit range find nothing, as on the other routes.
    for (const char* id : {"2147483648", "9223372036854775807"}) {
        // The first id is 2^31, one more than a signed 32-bit integer holds; the second is the
        // largest signed 64-bit value.
        const std::string base = std::string("/api/code/workspaces/") + id;
        EXPECT_EQ(post(base + "/read", {{"path", "README.md"}}).status, 404) << id;
        EXPECT_EQ(post(base + "/rename", {{"title", "x"}}).body, R"({"workspace":null})") << id;
        EXPECT_EQ(post(base + "/archive", Json::object()).body, R"({"ok":true})") << id;
        EXPECT_EQ(post(base + "/unarchive", Json::object()).body, R"({"ok":true})") << id;
        EXPECT_EQ(post(base + "/write", {{"path", "x.txt"}, {"content", "x"}}).status, 404) << id;
    }

    // Change events need the cloud key as a bearer token.
    const UserId user = storage::ensure_local_user_id();
    storage::upsert_local_settings(user, std::string("sk-e2e"));
    {
        storage::DbScope scope = storage::db();
        scope.exec(
            "INSERT INTO workspace_change_events (workspace_id, user_id, summary, patch_unified) "
            "VALUES ($1, $2, 'Fix main', 'diff --git a/src/main.c b/src/main.c')",
            id_, user);
        // The server reads through its own connection, so the row must be committed before the
        // request.
        scope.commit();
    }
    EXPECT_EQ(http_test::call(port_, "GET", ws_path("/change_events")).status, 401);
    const Reply events = http_test::call(port_, "GET", ws_path("/change_events"), "", "application/json",
                                         {{"Authorization", "Bearer sk-e2e"}});
    ASSERT_EQ(events.status, 200) << events.body;
    EXPECT_EQ(events.json()["events"][0]["summary"], "Fix main");
    // The insert gives no affected paths, and the reply does not derive them from the patch, which
    // names src/main.c.
    EXPECT_EQ(events.json()["events"][0]["affected_paths"], Json::array());
}

}  // namespace
}  // namespace irvo::launcher::test
