/*
 * Checks how the project memory, the object under project_v1 in a workspace's stored JSON
 * document, is read, merged and extended in a real database. A test usually seeds the whole
 * document with store_document, makes a call, then compares the returned answer with the stored
 * row, because an answer alone would not show a lost or partial write. Failures are also checked
 * for what they print. Two tests let several writers change the same row at once and then look for
 * their changes in the stored document.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/run_together.h"
#include "tests/wsmemory/wsmemory_fixture.h"

namespace irvo::wsmemory::test {
namespace {

using storage::test::unordered;

class ProjectMemoryTest : public WorkspaceMemoryTest {
protected:
    // Throws when there is no project_v1, so a missing memory fails the test instead of comparing
    // as null.
    Json project() const { return document().at("project_v1"); }
};

TEST_F(ProjectMemoryTest, MissingOrEmptyMemoryReadsAsEmptyObject) {
    // The fixture adds a workspace but no memory row, so this first read finds nothing stored.
    EXPECT_EQ(get_project_memory(id_), Json::object());
    store_document(Json{{"project_v1", Json::object()}, {"snippet", "s"}});
    EXPECT_EQ(get_project_memory(id_), Json::object());

    // A stored document that is not an object is a read failure, answered as empty.
    store_document(Json::array({1}));
    Json answer;
    EXPECT_EQ(printed_lines([&] { answer = get_project_memory(id_); }),
              std::vector<std::string>{"[PROJECT MEM] Load error: the workspace memory document is not a JSON object"});
    EXPECT_EQ(answer, Json::object());
}

TEST_F(ProjectMemoryTest, FirstUpdateMakesTheRowAndEmptyUpdatesOnlyStamp) {
    // There is no row yet: an update with no keys still creates it, holding nothing but the stamp.
    const Json answer = update_project_memory(id_, Json::object());
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["project"].size(), 1u);
    EXPECT_TRUE(answer["project"].contains("updated_at"));
    EXPECT_EQ(document(), Json({{"project_v1", answer["project"]}}));
    EXPECT_EQ(get_project_memory(id_), answer["project"]);
}

TEST_F(ProjectMemoryTest, UpdateRulesPerKey) {
    // snippet and index_v1 sit beside project_v1 and must survive the update; architecture and
    // goals are there to be merged into and replaced.
    store_document(Json{{"snippet", "kept"},
                        {"index_v1", {{"files", Json::array()}}},
                        {"project_v1", {{"architecture", {{"a", 1}, {"b", 2}}}, {"goals", {"old"}}}}});
    // Objects merge key by key: architecture keeps a, changes b from 2 to 3 and gains c. The text
    // for goals replaces the old list, and keys not stored before, custom included, are taken as
    // sent.
    Json answer = update_project_memory(id_, Json{{"architecture", {{"b", 3}, {"c", 4}}},
                                                  {"goals", "a text"},
                                                  {"tech_stack", {{"lang", "c++"}}},
                                                  {"file_structure", {{"", {"a.c"}}}},
                                                  {"custom", {1, 2}},
                                                  {"updated_at", "sent"}});
    ASSERT_EQ(answer["ok"], true) << answer;
    const Json stored = answer["project"];
    EXPECT_EQ(unordered(stored["architecture"]), unordered(Json{{"a", 1}, {"b", 3}, {"c", 4}}));
    EXPECT_EQ(stored["goals"], "a text");
    EXPECT_EQ(stored["tech_stack"], Json({{"lang", "c++"}}));
    EXPECT_EQ(stored["custom"], Json({1, 2}));
    // Sending file_structure as an object sets its own stamp to the same time as updated_at, and
    // the caller's value for updated_at is overwritten.
    EXPECT_EQ(stored["file_structure_updated"], stored["updated_at"]);
    EXPECT_NE(stored["updated_at"], "sent");
    // jsonb does not keep the order of keys, so stored objects with several keys are compared
    // through unordered.
    EXPECT_EQ(unordered(project()), unordered(stored));
    EXPECT_EQ(document()["snippet"], "kept");
    EXPECT_EQ(document()["index_v1"], Json({{"files", Json::array()}}));

    // A list replaces the object; a file_structure list sets no new stamp.
    answer = update_project_memory(id_, Json{{"architecture", {"x"}}, {"file_structure", {"a.c"}}});
    EXPECT_EQ(answer["project"]["architecture"], Json({"x"}));
    EXPECT_EQ(answer["project"]["file_structure"], Json({"a.c"}));
    EXPECT_EQ(answer["project"]["file_structure_updated"], stored["file_structure_updated"]);
}

TEST_F(ProjectMemoryTest, FailuresAreAnsweredPrintedAndStoreNothing) {
    struct Case {
        Json stored;
        Json updates;
        std::string error;
    };
    const std::vector<Case> cases = {
        {Json::object(), "not an object", "updates must be a JSON object"},
        {Json{{"project_v1", {1}}}, Json::object(), "the stored project_v1 is not a JSON object"},
        {Json{{"project_v1", {{"preferences", "tabs"}}}}, Json{{"preferences", {{"x", 1}}}},
         "the stored preferences is not a JSON object"},
    };
    for (const Case& c : cases) {
        store_document(c.stored);
        Json answer;
        EXPECT_EQ(printed_lines([&] { answer = update_project_memory(id_, c.updates); }),
                  std::vector<std::string>{"[PROJECT MEM] Update error: " + c.error});
        EXPECT_EQ(answer, Json({{"ok", false}, {"error", c.error}}));
        EXPECT_EQ(unordered(document()), unordered(c.stored));
    }

    // No workspaces row: the database refuses the row and nothing is stored.
    Json answer;
    // The wording after the prefix comes from the database, so only the prefix and the words
    // foreign key are checked.
    const auto lines = printed_lines([&] { answer = update_project_memory(id_ + 100, Json::object()); });
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("foreign key"), std::string::npos) << answer;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[PROJECT MEM] Update error: ", 0), 0u);
    EXPECT_TRUE(document(id_ + 100).is_null());
}

TEST_F(ProjectMemoryTest, ListOperations) {
    for (int i = 1; i <= 21; ++i) {
        ASSERT_EQ(add_project_decision(id_, "d" + std::to_string(i), "r")["ok"], true);
    }
    // This is the 22nd decision and the list holds 20, so the two oldest, d1 and d2, are gone: d3
    // to d21 make 19, and the new one completes it.
    const Json decisions = add_project_decision(id_, "last", "")["project"]["decisions"];
    ASSERT_EQ(decisions.size(), 20u);
    EXPECT_EQ(decisions.front()["decision"], "d3");
    EXPECT_EQ(decisions.back()["decision"], "last");
    std::vector<std::string> keys;
    for (const auto& [key, value] : decisions.back().items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "decision", "reason"}));
    EXPECT_EQ(decisions.back()["date"].get<std::string>().size(), 10u);

    add_next_step(id_, "a");
    add_next_step(id_, "b");
    const Json again = add_next_step(id_, "a");
    EXPECT_EQ(again["project"]["next_steps"], Json({"a", "b"}));
    // A plain update stores the list as sent, duplicates included, which lets the next call show
    // that completing a step removes both copies.
    update_project_memory(id_, Json{{"next_steps", {"a", "b", "a"}}});
    EXPECT_EQ(complete_next_step(id_, "a")["project"]["next_steps"], Json({"b"}));
    EXPECT_EQ(complete_next_step(id_, "zzz")["project"]["next_steps"], Json({"b"}));

    add_tech_debt(id_, "x");
    // Unlike next steps, tech debt keeps repeated items; a call without a priority stores medium.
    EXPECT_EQ(add_tech_debt(id_, "x", "high")["project"]["tech_debt"],
              Json({{{"item", "x"}, {"priority", "medium"}}, {{"item", "x"}, {"priority", "high"}}}));
}

TEST_F(ProjectMemoryTest, ListOperationOnABrokenListFailsSilently) {
    const Json stored = Json{{"project_v1", {{"next_steps", "not a list"}}}};
    store_document(stored);
    Json answer;
    // update_project_memory prints its errors, but this refusal appears in the answer alone.
    EXPECT_TRUE(printed_lines([&] { answer = add_next_step(id_, "a"); }).empty());
    EXPECT_EQ(answer, Json({{"ok", false}, {"error", "the stored next_steps is not a list"}}));
    EXPECT_EQ(unordered(document()), unordered(stored));

    // A read that fails stores no list built from an empty memory over the real one.
    store_document(Json::array({"broken"}));
    printed_lines([&] { answer = add_tech_debt(id_, "x"); });
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(document(), Json::array({"broken"}));
}

TEST_F(ProjectMemoryTest, ConcurrentWritersLoseNothing) {
    constexpr int kWriters = 12;
    // Twelve writers, four of each kind, all change one row. A writer that read the document and
    // wrote it back unguarded would erase what others stored in between.
    const auto failures = irvo::test::run_together(kWriters, [&](int i) {
        const std::string name = std::to_string(i);
        switch (i % 3) {
            case 0:
                add_next_step(id_, "step " + name);
                break;
            case 1:
                add_tech_debt(id_, "debt " + name);
                break;
            default: {
                // Another writer's own key, merged in place.
                storage::DbScope scope = storage::db();
                // The || operator merges top-level keys only, so this adds one key and leaves
                // project_v1 to the other writers.
                scope.exec(
                    "INSERT INTO workspace_session_memory (workspace_id, memory_json) VALUES ($1, $2::jsonb) "
                    "ON CONFLICT (workspace_id) DO UPDATE SET memory_json = "
                    "workspace_session_memory.memory_json || EXCLUDED.memory_json",
                    id_, dumps_ascii(Json{{"other_" + name, true}}));
                scope.commit();
            }
        }
    });
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    const Json stored = document();
    // The writers finish in no fixed order, so the entries are collected in a set; their prefixes
    // keep steps and debts apart.
    std::set<std::string> seen;
    for (const Json& step : stored["project_v1"]["next_steps"]) seen.insert(step.get<std::string>());
    for (const Json& debt : stored["project_v1"]["tech_debt"]) seen.insert(debt["item"].get<std::string>());
    for (int i = 0; i < kWriters; ++i) {
        const std::string name = std::to_string(i);
        if (i % 3 == 0) {
            EXPECT_TRUE(seen.count("step " + name)) << name;
        }
        if (i % 3 == 1) {
            EXPECT_TRUE(seen.count("debt " + name)) << name;
        }
        if (i % 3 == 2) {
            EXPECT_TRUE(stored.contains("other_" + name)) << name;
        }
    }
}

TEST_F(ProjectMemoryTest, FilesJoinTheFileStructureOnceAndConcurrentlyAllLand) {
    Json answer = add_to_file_structure(id_, "docs/guide/intro.md");
    EXPECT_EQ(answer["added"], true) << answer;
    add_to_file_structure(id_, "README.md");
    add_to_file_structure(id_, "docs/guide/api.md");
    const Json stamped = project();
    // The path is split at its last slash: the folder is the key and the file name goes in its
    // list. README.md has no folder, so it lands under the empty key.
    EXPECT_EQ(unordered(stamped["file_structure"]),
              unordered(Json({{"docs/guide", {"api.md", "intro.md"}}, {"", {"README.md"}}})));
    EXPECT_TRUE(stamped.contains("file_structure_updated"));

    // A listed file stores nothing.
    answer = add_to_file_structure(id_, "README.md");
    EXPECT_EQ(answer["added"], false);
    // Comparing the whole memory covers its stamps too, so even updated_at must not move.
    EXPECT_EQ(project(), stamped);

    // A stored map of another kind is answered and left as it is.
    store_document(Json{{"project_v1", {{"file_structure", {{"", "README.md"}}}}}});
    EXPECT_TRUE(printed_lines([&] { answer = add_to_file_structure(id_, "b.py"); }).empty());
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(project()["file_structure"], Json({{"", "README.md"}}));

    store_document(Json::object());
    // Writers 10 and 11 repeat f0 and f1, so twelve calls leave ten names.
    constexpr int kWriters = 12;
    const auto failures = irvo::test::run_together(
        kWriters, [&](int i) { add_to_file_structure(id_, "src/f" + std::to_string(i % 10) + ".py"); });
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    EXPECT_EQ(project()["file_structure"]["src"].size(), 10u) << project();
}

}  // namespace
}  // namespace irvo::wsmemory::test
