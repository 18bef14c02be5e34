/*
 * Checks how Markdown skill files under the home folder become one prompt text with an optional
 * model override, how their folders are listed as categories, and how the persona and capabilities
 * texts of a pack are read. The skill tests point HOME at a temporary folder, write files there
 * and compare the text, the override and the printed lines. The persona and capabilities tests
 * read the shipped files in the library folder instead, so they need no fixture. Several tests pin
 * down where loading and listing differ, for example over README.md.
 */
#include "common/text/white_space.h"
#include "tests/core/backend_fixture.h"
#include "tarvel/core/uncalled/uncalled.h"

namespace irvo::core::test {
namespace {

class Skills : public ::testing::Test {
protected:
    // Both members are built before this body runs, so the temporary folder already exists when
    // HOME is pointed at it.
    Skills() { env_.set("HOME", home_.path().string()); }

    fs::path skills() const { return home_.path() / "Documents" / "Irvo" / "skills"; }

    // Loads with standard output captured into `lines`.
    UserSkills load(const std::string& category, std::vector<std::string>& lines) {
        UserSkills result;
        // Assigning replaces what an earlier call left in lines, so a test can reuse one vector
        // and still see only the latest load.
        lines = printed_lines([&] { result = load_user_skills(category); });
        return result;
    }

    irvo::test::ScopedEnv env_;
    irvo::test::TempFolder home_;
};

TEST_F(Skills, NothingToLoadGivesEmptyTextAndNoOverrideSilently) {
    std::vector<std::string> lines;
    UserSkills result = load("", lines);  // creates the folder
    EXPECT_TRUE(fs::is_directory(skills()));
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(result.model_override);
    EXPECT_TRUE(lines.empty());

    // README.md is skipped whatever the case of its name, yet the .md ending must be lower case:
    // NOTES.MD is not taken as a skill. A file of white space only is dropped without a Loaded
    // line.
    write_file(skills() / "README.md", "# how to");
    write_file(skills() / "Readme.md", "# how to");
    write_file(skills() / "blank.md", " \n\t\r\n ");
    write_file(skills() / "NOTES.MD", "not a skill");
    write_file(skills() / "notes.txt", "not a skill");
    result = load("", lines);
    EXPECT_EQ(result.text, "");
    EXPECT_FALSE(result.model_override);
    EXPECT_TRUE(lines.empty());
}

TEST_F(Skills, FilesLoadInNameOrderWithFrontMatterAndModelOverrides) {
    write_file(skills() / "b_style.md", "---\nmodel: first-model\ntitle: x\n---\n\n  Write briefly.  \n");
    write_file(skills() / "a_only_front.md", "---\nname: only\n---\n");
    // Without a closing fence there is no front matter: the whole file is body text, its model
    // line has no effect, and the \r\n comes out as \n.
    write_file(skills() / "Z_open.md", "--- no closing fence\nmodel: ignored\r\nsecond line");
    // Inside front matter the key may be indented but must be lower case, so "Model: capital" is
    // passed over. Of the two lines that count, the later one wins.
    write_file(skills() / "c_last.md", "---\n  model: second-model  \nModel: capital\nmodel: third-model\n---\nBody");
    write_file(skills() / ".hidden.md", "hidden body");
    write_file(skills() / "README.md", "skipped");

    std::vector<std::string> lines;
    const UserSkills result = load("", lines);
    // Names sort by byte value: '.' comes before 'Z', and 'Z' before 'a'. The file with front
    // matter only still gets a heading with an empty body and is one of the 5 counted skills,
    // unlike a blank file.
    EXPECT_EQ(result.text,
              "## SKILL: .hidden\nhidden body\n\n---\n"
              "## SKILL: Z_open\n--- no closing fence\nmodel: ignored\nsecond line\n\n---\n"
              "## SKILL: a_only_front\n\n\n---\n"
              "## SKILL: b_style\nWrite briefly.\n\n---\n"
              "## SKILL: c_last\nBody");
    EXPECT_EQ(result.model_override, "third-model");
    // Override lines come before the Loaded line of their own file, because the front matter is
    // handled first.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[SKILLS] Loaded: .hidden.md",
                         "[SKILLS] Loaded: Z_open.md",
                         "[SKILLS] Loaded: a_only_front.md",
                         "[SKILLS] Model override: first-model",
                         "[SKILLS] Loaded: b_style.md",
                         "[SKILLS] Model override: second-model",
                         "[SKILLS] Model override: third-model",
                         "[SKILLS] Loaded: c_last.md",
                         "[SKILLS] Injecting 5 skill(s) from '" + skills().string() + "'",
                     }));
}

TEST_F(Skills, LaterEmptyModelLineWinsAndBrokenFilesAreSkipped) {
    write_file(skills() / "writing" / "a.md", "---\nmodel: gpt-x\n---\nA");
    write_file(skills() / "writing" / "b.md", "---\nmodel:\n---\nB");
    // The byte 0xFF cannot occur in UTF-8, so this file fails to decode. The folder plan.md below
    // matches the name pattern but cannot be read as a file. Each failure costs one skill, not the
    // whole load.
    write_file(skills() / "writing" / "c.md", std::string("bad \xff byte"));
    fs::create_directories(skills() / "writing" / "plan.md");

    std::vector<std::string> lines;
    const UserSkills result = load("  writing  ", lines);
    EXPECT_EQ(result.text, "## SKILL: a\nA\n\n---\n## SKILL: b\nB");
    // An empty override is present but blank, which differs from no override at all: b.md's empty
    // line replaces gpt-x from a.md.
    EXPECT_EQ(result.model_override, "");
    // Files a and b print two lines each, c.md and plan.md one error each, and the summary makes
    // seven. It counts only the 2 skills that loaded.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "[SKILLS] Model override: gpt-x");
    EXPECT_EQ(lines[2], "[SKILLS] Model override: ");
    EXPECT_EQ(lines[4].rfind("[SKILLS] Error loading c.md: ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind("[SKILLS] Error loading plan.md: ", 0), 0u) << lines[5];
    EXPECT_EQ(lines[6], "[SKILLS] Injecting 2 skill(s) from '" + (skills() / "writing").string() + "'");
}

TEST_F(Skills, CategoryChoosesOneFolderDirectlyInsideTheSkillsFolder) {
    write_file(skills() / "top.md", "Top");
    write_file(skills() / "sales" / "pitch.md", "Pitch");
    write_file(home_.path() / "Documents" / "Irvo" / "outside.md", "Outside");
    std::vector<std::string> lines;

    // A blank category is trimmed to nothing and means the skills folder itself; files in
    // subfolders are not drawn in, and a named category leaves out the top-level files.
    EXPECT_EQ(load("   ", lines).text, "## SKILL: top\nTop");
    EXPECT_EQ(load(" sales ", lines).text, "## SKILL: pitch\nPitch");

    // A missing category is created empty.
    const UserSkills fresh = load("new_one", lines);
    EXPECT_EQ(fresh.text, "");
    EXPECT_FALSE(fresh.model_override);
    EXPECT_TRUE(fs::is_directory(skills() / "new_one"));

    // The explicit length 3 keeps the NUL inside the string; built from the literal alone, it
    // would end after "x".
    for (const std::string& bad :
         std::vector<std::string>{"..", ".", "../..", "sales/../..", "/tmp", "a/b", "a\\b", std::string("x\0y", 3)}) {
        const UserSkills refused = load(bad, lines);
        EXPECT_EQ(refused.text, "") << bad;
        EXPECT_FALSE(refused.model_override) << bad;
        EXPECT_TRUE(lines.empty()) << bad;
    }
    // A refusal must come before any folder is made. Creating "a/b" would leave "a" behind, and a
    // path cut at the NUL would leave "x".
    EXPECT_FALSE(fs::exists(skills() / "a"));
    EXPECT_FALSE(fs::exists(skills() / "x"));
}

TEST_F(Skills, CategoriesCountMarkdownEntriesAndListFoldersInNameOrder) {
    // Listing counts by name alone, so README.md counts here although loading skips it: with
    // one.md the top folder has 2.
    write_file(skills() / "README.md", "counted here");
    write_file(skills() / "one.md", "1");
    write_file(skills() / "real_estate" / "a.md", "a");
    write_file(skills() / "real_estate" / "b.md", "b");
    write_file(skills() / "real_estate" / "c.txt", "c");
    write_file(skills() / "SEO_tips" / "README.md", "only a readme");
    // Counted for the same reason, although loading it as a skill would fail.
    fs::create_directories(skills() / "Zeta" / "plan.md");  // a folder that matches the pattern
    write_file(skills() / "alpha" / "x.md", "x");
    write_file(skills() / "top10_ideas" / "y.md", "y");
    write_file(skills() / "nested" / "deeper" / "z.md", "z");  // deeper files are not counted
    fs::create_directories(skills() / "empty");
    write_file(home_.path() / "linked" / "l.md", "l");
    fs::create_directory_symlink(home_.path() / "linked", skills() / "linked_folder");

    // Served as the assembly registers it.
    Application app;
    app.add_route("GET", "/api/skills/categories", {}, [](Request&) -> Response { return get_skills_categories(); });
    Served served(app);
    const Reply reply = served.call("GET", "/api/skills/categories");
    EXPECT_EQ(reply.status, 200);
    // The top folder comes first with an empty id. The rest are in byte order of their ids, and
    // folders with no match, "empty" and "nested", are left out. Names turn underscores into
    // spaces and capitalise each word, lowering the rest: SEO_tips becomes "Seo Tips". A linked
    // folder is followed and listed like a real one.
    EXPECT_EQ(reply.body, R"({"ok":true,"categories":[)"
                          R"({"id":"","name":"General","count":2},)"
                          R"({"id":"SEO_tips","name":"Seo Tips","count":1},)"
                          R"({"id":"Zeta","name":"Zeta","count":1},)"
                          R"({"id":"alpha","name":"Alpha","count":1},)"
                          R"({"id":"linked_folder","name":"Linked Folder","count":1},)"
                          R"({"id":"real_estate","name":"Real Estate","count":2},)"
                          R"({"id":"top10_ideas","name":"Top10 Ideas","count":1}]})");
}

TEST_F(Skills, CategoriesFailWhenTheSkillsFolderCannotBeMade) {
    write_file(home_.path() / "Documents" / "Irvo", "a file where the folder belongs");
    // Failing to make the folder reaches the caller as an exception, unlike a single unreadable
    // skill file, which is only printed.
    EXPECT_ANY_THROW(get_skills_categories());
    EXPECT_ANY_THROW(load_user_skills(""));
}

TEST(Persona, ShippedPersonaIsTrimmedAndAMissingOneIsEmpty) {
    const fs::path file = library_folder_as_named() / "packs" / "general" / "persona.md";
    std::string text;
    auto lines = printed_lines([&] { text = load_pack_persona_text("general"); });
    EXPECT_FALSE(text.empty());
    // Compared with the shipped file itself, so the persona can be reworded without touching this
    // test.
    EXPECT_EQ(text, trim(read_file(file)));
    EXPECT_EQ(lines, std::vector<std::string>{"[DEBUG PERSONA] Trying to load: " + file.string() + ", exists: True"});

    const fs::path missing = library_folder_as_named() / "packs" / "no_such_pack" / "persona.md";
    lines = printed_lines([&] { text = load_pack_persona_text("no_such_pack"); });
    EXPECT_EQ(text, "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[DEBUG PERSONA] Trying to load: " + missing.string() + ", exists: False");
    EXPECT_EQ(lines[1].rfind("[DEBUG PERSONA] Failed: ", 0), 0u) << lines[1];

    // Every known pack must ship a persona with some text. The capture here only keeps the debug
    // lines out of the test output.
    for (const auto& pack : launcher::ALL_KNOWN_PACKS) {
        printed_lines([&] { EXPECT_FALSE(load_pack_persona_text(std::string(pack)).empty()) << pack; });
    }
}

TEST(Capabilities, ShippedTextIsTrimmedAndAMissingOneIsEmptySilently) {
    std::string text;
    auto lines = printed_lines([&] { text = load_pack_capabilities_text("code"); });
    EXPECT_EQ(text, trim(read_file(library_folder_as_named() / "packs" / "code" / "capabilities.md")));
    EXPECT_FALSE(text.empty());
    EXPECT_TRUE(lines.empty());
    // A missing capabilities file is silent, while a missing persona prints two lines.
    lines = printed_lines([&] { text = load_pack_capabilities_text("no_such_pack"); });
    EXPECT_EQ(text, "");
    EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace irvo::core::test
