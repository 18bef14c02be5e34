#include <gtest/gtest.h>

#include "backend/wsmemory/wsmemory.h"
#include "tests/storage/test_database.h"
#include "tests/support/printed_lines.h"

namespace irvo::wsmemory {
namespace {

using storage::test::run;
using test::printed_lines;

class ProjectMemory : public ::testing::Test {
protected:
    ProjectMemory() {
        storage::test::use_pack("code");
        printed_lines(storage::init_db);
        const std::int64_t user = storage::ensure_local_user_id();
        id_ = run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 't', '/tmp') RETURNING id", user)[0][0]
                  .as<std::int64_t>();
    }

    Json document() {
        return parse_json(
            run("SELECT memory_json::text FROM workspace_session_memory WHERE workspace_id = $1", id_)[0][0].as<std::string>());
    }

    irvo::test::TestDatabase database_;
    std::int64_t id_ = 0;
};

TEST_F(ProjectMemory, ReplacesTheFileStructureAndKeepsTheRest) {
    const Json first = update_project_memory(id_, {{"file_structure", {{"", {"a.c"}}}}});
    EXPECT_EQ(first["ok"], true);
    EXPECT_EQ(first["project"]["file_structure"], Json({{"", {"a.c"}}}));
    EXPECT_EQ(first["project"]["updated_at"], first["project"]["file_structure_updated"]);

    run("UPDATE workspace_session_memory SET memory_json = memory_json || '{\"index_v1\": {\"file_count\": 1}}'::jsonb");
    update_project_memory(id_, {{"file_structure", {{"src", {"b.c"}}}}});
    const Json doc = document();
    EXPECT_EQ(doc["project_v1"]["file_structure"], Json({{"src", {"b.c"}}}));
    EXPECT_EQ(doc["index_v1"]["file_count"], 1);
}

TEST_F(ProjectMemory, FailuresAreAnsweredAndPrinted) {
    Json answer;
    const auto lines = printed_lines([&] { answer = update_project_memory(id_, {{"decisions", "x"}}); });
    EXPECT_EQ(answer, Json({{"ok", false}, {"error", "unsupported project memory key: decisions"}}));
    EXPECT_EQ(lines, std::vector<std::string>{"[PROJECT MEM] Update error: unsupported project memory key: decisions"});
    // A workspace that does not exist: the row cannot reference it.
    printed_lines([&] { answer = update_project_memory(999, {{"file_structure", Json::object()}}); });
    EXPECT_EQ(answer["ok"], false);
}

}  // namespace
}  // namespace irvo::wsmemory
