/*
 * Checks the text that get_project_summary_injection_snippet builds for a chat message out of a
 * project's stored rows. The tests write files and summaries straight into the tables, then
 * compare the whole returned text, so headings, blank lines, row order and cuts are all pinned. A
 * named file or the project summary comes before the file list, and a section with nothing to show
 * is left out together with its heading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/knowledge/knowledge_fixture.h"

namespace irvo::knowledge::test {
namespace {

// The line expected for a file whose stored summary is absent or yields neither a purpose nor
// topics.
constexpr const char* PENDING = "File available (summary pending).";

class SnippetTest : public KnowledgeTest {
protected:
    // The summary goes in exactly as given, so a test can also store text that is not JSON or has
    // fields of the wrong type.
    std::int64_t add_summarised_file(const std::string& filename, const std::string& summary) const {
        const std::int64_t id = add_file(filename);
        run("INSERT INTO project_file_summaries (project_file_id, project_id, user_id, sha256, summary) "
            "VALUES ($1, $2, $3, 'h', $4)",
            id, project_id_, user_id_, summary);
        return id;
    }

    void store_project_summary(const std::string& summary) const {
        run("INSERT INTO project_summaries (project_id, user_id, summary) VALUES ($1, $2, $3)", project_id_, user_id_,
            summary);
    }

    std::string snippet(const std::string& message) const {
        return get_project_summary_injection_snippet(user_id_, ProjectId{project_id_}, message);
    }

    // "- f<i>.txt: <pending>" lines for files first..last.
    static std::string pending_lines(int first, int last) {
        std::string out;
        for (int i = first; i <= last; ++i) {
            out += (i > first ? "\n- f" : "- f") + std::to_string(i) + ".txt: " + PENDING;
        }
        return out;
    }
};

TEST_F(SnippetTest, NothingStoredGivesTheEmptyText) {
    EXPECT_EQ(snippet("what files are there?"), "");
    store_project_summary("Just a summary.");
    EXPECT_EQ(snippet("hello"), "[PROJECT_SUMMARY]\nJust a summary.");
}

TEST_F(SnippetTest, ListsEightFilesOrFortyForAnOverviewQuestion) {
    // 45 files exceed both limits, so the 8 and 40 lines expected below come from the cut and not
    // from running out of files.
    for (int i = 1; i <= 45; ++i) add_file("f" + std::to_string(i) + ".txt");
    EXPECT_EQ(snippet("tell me something"), "[PROJECT_FILES]\n" + pending_lines(1, 8));
    // An overview question gets the long list only: f9.txt is named here too, yet no
    // [PROJECT_FILE] section is expected.
    EXPECT_EQ(snippet("  What files are in this project? f9.txt"), "[PROJECT_FILES]\n" + pending_lines(1, 40));
    // The "what" inside "somewhat" is enough to get the long list.
    EXPECT_EQ(snippet("somewhat documents"), "[PROJECT_FILES]\n" + pending_lines(1, 40));
    // The name matches whatever its case, and f12.txt is found although it lies beyond the eight
    // files listed.
    EXPECT_EQ(snippet("Summarize F12.TXT please"),
              "[PROJECT_FILE]\n- f12.txt: " + std::string(PENDING) + "\n\n[PROJECT_FILES]\n" + pending_lines(1, 8));
}

TEST_F(SnippetTest, AMentionedFileMatchesOnlyItsWholeNameWithAKnownExtension) {
    add_summarised_file("Report.pdf", R"({"file_purpose": " Quarterly numbers "})");
    add_summarised_file("docs/guide.md", R"({"file_purpose": "Guide"})");
    add_summarised_file("app.tsx", R"({"file_purpose": "App"})");
    add_summarised_file("notes.xlsx", R"({"file_purpose": "Notes"})");
    const std::string files =
        "[PROJECT_FILES]\n- Report.pdf: Quarterly numbers\n- docs/guide.md: Guide\n- app.tsx: App\n- notes.xlsx: Notes";
    // A null hit means that only the list is expected. "guide.md" misses because the stored name
    // is docs/guide.md, and notes.xlsx misses although it is stored under just that name, because
    // of its extension.
    const struct {
        const char* message;
        const char* hit;
    } cases[] = {
        {"Summarize Report.PDF please", "- Report.pdf: Quarterly numbers"},
        {"what about app.tsx?", "- app.tsx: App"},
        {"open guide.md", nullptr},
        {"open notes.xlsx", nullptr},
        {"nothing named", nullptr},
    };
    for (const auto& c : cases) {
        const std::string expected = c.hit ? "[PROJECT_FILE]\n" + std::string(c.hit) + "\n\n" + files : files;
        EXPECT_EQ(snippet(c.message), expected) << c.message;
    }
}

TEST_F(SnippetTest, OneLinersComeFromThePurposeOrTheFirstTopicsAndAreCut) {
    // The cut falls in the three spaces after the 179 letters; they are dropped before the
    // ellipsis is added.
    const std::string long_purpose = std::string(179, 'p') + "   " + std::string(18, 'q');  // 200 characters
    add_summarised_file("a.md", R"({"file_purpose": ")" + long_purpose + R"("})");
    // An empty purpose falls back to the first three topics, with the number 3 written as text.
    add_summarised_file("b.md", R"({"file_purpose": "", "key_topics": ["one", "two", 3, "four", "five"]})");
    add_summarised_file("c.md", "not json");
    // A purpose that is not a string does not fall back to the topics: this file is shown as
    // pending.
    add_summarised_file("d.md", R"({"file_purpose": 5, "key_topics": ["x"]})");
    add_summarised_file("e.md", R"(["a list"])");
    add_summarised_file("f.md", R"({"key_topics": []})");
    add_file("g.md");
    EXPECT_EQ(snippet(""), "[PROJECT_FILES]\n- a.md: " + std::string(179, 'p') + "\u2026\n- b.md: one / two / 3\n" +
                               "- c.md: " + PENDING + "\n- d.md: " + PENDING + "\n- e.md: " + PENDING +
                               "\n- f.md: " + PENDING + "\n- g.md: " + PENDING);
}

TEST_F(SnippetTest, TheBlurbIsThePurposeOrTheStoredTextCutTo800) {
    // A missing or non-string purpose gives the stored text itself, while a blank one gives no
    // section. In the last case the first 800 characters are 799 letters and a space, and the
    // space goes before the ellipsis.
    const struct {
        std::string stored;
        std::string blurb;
    } cases[] = {
        {R"({"project_purpose": "  Tracks invoices. "})", "Tracks invoices."},
        {R"({"file_map": []})", R"({"file_map": []})"},
        {R"({"project_purpose": "   "})", ""},
        {R"({"project_purpose": 7})", R"({"project_purpose": 7})"},
        {"  plain text  ", "plain text"},
        {std::string(799, 'x') + " " + std::string(50, 'y'), std::string(799, 'x') + "\u2026"},
    };
    add_file("a.md");
    for (const auto& c : cases) {
        run("DELETE FROM project_summaries");
        store_project_summary(c.stored);
        const std::string files = "[PROJECT_FILES]\n- a.md: " + std::string(PENDING);
        EXPECT_EQ(snippet("hi"), c.blurb.empty() ? files : "[PROJECT_SUMMARY]\n" + c.blurb + "\n\n" + files)
            << c.stored.substr(0, 40);
    }
}

TEST_F(SnippetTest, OnlyThisUsersAndProjectsRowsCount) {
    add_file("mine.md");
    // Same user, different project: the project alone keeps this file out of the list.
    add_file("other.md", new_project("Other"));
    EXPECT_EQ(snippet("x"), "[PROJECT_FILES]\n- mine.md: " + std::string(PENDING));
}

}  // namespace
}  // namespace irvo::knowledge::test
