/*
 * Checks how stored project files become text: as a budgeted extract with a coverage header, as a
 * cached extract on disk, and as the newest files of a project joined under headings. The tests
 * write real text, PDF and DOCX files under a fixture's projects folder, call the extraction
 * functions directly and compare both the returned text and the printed lines. Exact character
 * counts matter throughout, so a change to a heading or a cap shifts many of the expected numbers.
 * Smaller tests cover the cache location, the text quality score and OCR.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/projects/projects.h"
#include "tarvel/projects/uncalled/uncalled.h"
#include "common/text/code_points.h"
#include "tests/projects/docx_body.h"
#include "tests/support/file_text.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/printed_lines.h"
#include "tests/support/project_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::projects {
namespace {

namespace fs = std::filesystem;
using irvo::test::printed_lines;
using irvo::test::write_file;

// 64 hexadecimal digits, the length of a SHA-256 digest, so it is accepted as part of a cache file
// name.
constexpr std::string_view kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Saved files under the fixture's projects folder.
class ProjectFileText : public ::testing::Test {
protected:
    // Sends the extract cache into the fixture's own folder. env_ is declared after fixture_, so
    // it is destroyed first, while that folder's owner still exists.
    ProjectFileText() { env_.set("XDG_CACHE_HOME", (fixture_.folder() / "cache").string()); }

    // Saving the same name again overwrites the file, which the cache test uses to change the
    // content behind an unchanged path.
    fs::path save(const std::string& name, const std::string& bytes) {
        const fs::path path = fixture_.projects_root() / "1" / "files" / name;
        write_file(path, bytes);
        return path;
    }

    // Builds the list extract_text_from_file_paths takes. The name and the path are given
    // separately so that a test can let them disagree.
    static Json files(const std::vector<std::pair<std::string, std::string>>& items) {
        Json list = Json::array();
        for (const auto& [name, path] : items) {
            list.push_back(Json{{"name", name}, {"path", path}});
        }
        return list;
    }

    irvo::test::ProjectFixture fixture_;
    irvo::test::ScopedEnv env_;
};

TEST_F(ProjectFileText, CoverageHeaderAndBlocksWithinTheBudget) {
    // Under the cap of 1000 only 480 characters of file text are taken, which leaves room for the
    // header and the block heading. Of the three entries, the missing file and the empty path are
    // not even counted as considered.
    const fs::path long_file = save("long.txt", std::string(2000, 'x'));
    std::string out;
    printed_lines([&] {
        out = extract_text_from_file_paths(
            files({{"missing.txt", (fs::path("/nope") / "x").string()}, {"", ""}, {"notes.txt", long_file.string()}}),
            1000);
    });
    EXPECT_EQ(out,
              "[Project Files Coverage]\n- Considered: 1\n- Included: 1\n- Truncated files: 1\n"
              "- Total ingested chars: 480 / cap 1000\n- Per-file:\n- notes.txt: ingested 480 chars (TRUNCATED)\n\n"
              "\n\n--- Project File: notes.txt (ingested 480 chars; TRUNCATED) ---\n" +
                  std::string(480, 'x'));

    // A budget of 0: the first file with text ends the run; the header alone, cut to the cap.
    const std::string small = extract_text_from_file_paths(files({{"notes.txt", long_file.string()}}), 120);
    // This header has no per-file list and is 113 characters long, so at a cap of 120 cp_prefix
    // returns it whole.
    EXPECT_EQ(small, cp_prefix("[Project Files Coverage]\n- Considered: 1\n- Included: 0\n- Truncated files: 0\n"
                               "- Total ingested chars: 0 / cap 120\n\n",
                               120));

    // The first file fills the budget exactly: the second is not even considered.
    const fs::path exact = save("exact.txt", std::string(480, 'e'));
    // 480 characters is the whole text budget at this cap, so the file counts as FULL and the run
    // stops before long.txt.
    const std::string filled =
        extract_text_from_file_paths(files({{"exact.txt", exact.string()}, {"long.txt", long_file.string()}}), 1000);
    EXPECT_NE(filled.find("- Considered: 1\n"), std::string::npos);
    EXPECT_NE(filled.find("(ingested 480 chars; FULL)"), std::string::npos);
    EXPECT_LE(cp_length(filled), 1000U);

    // Wrong shapes throw and are not skipped as missing files are: a list that is no array, an
    // entry that is no object, a name that is no string.
    EXPECT_THROW(extract_text_from_file_paths(Json::object()), std::invalid_argument);
    EXPECT_THROW(extract_text_from_file_paths(Json::array({"x"})), std::invalid_argument);
    EXPECT_THROW(extract_text_from_file_paths(Json::array({Json{{"name", 5}, {"path", exact.string()}}})),
                 std::invalid_argument);
}

// The extension in the given name, in either case, decides how a file is read, and the extension
// of the path has no say. Hence the stored names contradict the given ones: r.bin is read as a
// PDF, and t.pdf as plain text.
TEST_F(ProjectFileText, TheNameChoosesTheKind) {
    irvo::test::TempFolder folder;
    const fs::path pdf = folder.path() / "r.bin";
    irvo::test::write_text_pdf(pdf, {"Report in a PDF"});
    const fs::path docx = save("d.bin", test::sample_docx());
    const fs::path text = save("t.pdf", "plain\r\ntext\rhere\x01");
    const fs::path blank = save("blank.txt", " \n\t ");
    const fs::path damaged = save("bad.docx", "no zip");
    std::string out;
    const std::vector<std::string> lines = printed_lines([&] {
        out = extract_text_from_file_paths(files({{"REPORT.PDF", pdf.string()},
                                                  {"Notes.DOCX", docx.string()},
                                                  {"archive.tar.gz", text.string()},
                                                  {"", text.string()},
                                                  {"blank.txt", blank.string()},
                                                  {"bad.docx", damaged.string()}}),
                                           20000, "FAST");
    });
    // The count of 16 is the 15 characters of the sentence and the line end after it.
    EXPECT_NE(out.find("--- Project File: REPORT.PDF (ingested 16 chars; FULL) ---\nReport in a PDF\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("--- Project File: Notes.DOCX (ingested 16 chars; FULL) ---\nIntro\nBody\nA | B"),
              std::string::npos);
    // Both the CRLF and the lone CR become one line feed and the control character is dropped: 5 +
    // 1 + 4 + 1 + 4 = 15.
    EXPECT_NE(out.find("--- Project File: archive.tar.gz (ingested 15 chars; FULL) ---\nplain\ntext\nhere"),
              std::string::npos);
    // An empty name is shown as "file" and read as plain text.
    EXPECT_NE(out.find("--- Project File: file (ingested 15 chars; FULL) ---"), std::string::npos);
    EXPECT_NE(out.find("- Considered: 6\n- Included: 5\n"), std::string::npos);  // blank text is still text
    // Only the PDF and the damaged DOCX print a line. The PDF line shows the name from the path,
    // r.bin, while the block heading shows the given name.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("[PDF INGEST] project_file r.bin {'method': 'pdfminer'")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("[DOCX INGEST] failed: bad.docx " + damaged.string() + " ")) << lines[1];

    // Without the text layer a PDF is read as text, silently.
    irvo::test::ProjectFixture plain("general", false);
    const fs::path fake = plain.projects_root() / "fake.pdf";
    write_file(fake, "%PDF not really");
    std::string as_text;
    EXPECT_TRUE(printed_lines([&] {
                    as_text = extract_text_from_file_paths(files({{"fake.pdf", fake.string()}}));
                }).empty());
    EXPECT_TRUE(as_text.ends_with("\n%PDF not really"));
}

TEST_F(ProjectFileText, CachesOneExtractPerFileVersion) {
    const fs::path stored = save("a.txt", "first version");
    // The project id passed in, 7, picks the cache folder; the file itself was saved under project
    // 1.
    const fs::path cache = fixture_.folder() / "cache" / "irvo" / "projects" / "7" / "index";
    const std::optional<fs::path> made =
        ensure_project_file_extract_cached(7, 12, "a.txt", stored.string(), std::string(kSha), "fast", 20000);
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, cache / ("pf_12_" + std::string(kSha) + ".txt"));
    EXPECT_NE(irvo::test::read_file(*made).find("\nfirst version"), std::string::npos);

    // The same id and hash answer the stored file, whatever the mode or cap; an empty one is rebuilt.
    write_file(stored, "second version");
    // The hash is taken as given and not computed from the file, so the old text comes back
    // although the content has changed. A caller must pass a new hash to get a new extract.
    EXPECT_EQ(ensure_project_file_extract_cached(7, 12, "a.txt", stored.string(), std::string(kSha), "heavy", 5), made);
    EXPECT_NE(irvo::test::read_file(*made).find("first version"), std::string::npos);
    write_file(*made, "");
    ensure_project_file_extract_cached(7, 12, "a.txt", stored.string(), std::string(kSha), "fast", 20000);
    EXPECT_NE(irvo::test::read_file(*made).find("second version"), std::string::npos);

    // Only a real digest names the file: anything else is "unknown" and stays in the folder.
    for (const std::string hash : {"", "  ", "abc", "../../../escape"}) {
        // The last value would climb out of the index folder if it were put into the file name as
        // it stands.
        EXPECT_EQ(_cached_extract_path(7, 12, hash), cache / "pf_12_unknown.txt") << hash;
    }
    EXPECT_EQ(_cached_extract_path(7, 12, std::nullopt), cache / "pf_12_unknown.txt");
    // Blanks around a digest are trimmed before it is checked, so this gives the same path as the
    // bare one.
    EXPECT_EQ(_cached_extract_path(7, 12, "  " + std::string(kSha) + "\n"), *made);

    // Nothing to read: nothing made, not even the folder.
    const std::optional<fs::path> none = ensure_project_file_extract_cached(8, 1, "x", "", "", "fast", 100);
    EXPECT_FALSE(none);
    EXPECT_FALSE(ensure_project_file_extract_cached(8, 1, "x", (fixture_.folder() / "gone").string(), "", "fast", 100));
    EXPECT_FALSE(fs::exists(fixture_.folder() / "cache" / "irvo" / "projects" / "8"));
    // With a readable file but a cap of 0 the index folder is made and stays empty. For project 8
    // the run ended earlier, before any folder was made.
    EXPECT_FALSE(ensure_project_file_extract_cached(9, 1, "a.txt", stored.string(), std::string(kSha), "fast", 0));
    EXPECT_TRUE(fs::is_empty(fixture_.folder() / "cache" / "irvo" / "projects" / "9" / "index"));

    // A stored path outside the project and upload folders is never read.
    irvo::test::TempFolder elsewhere;
    write_file(elsewhere.path() / "secret.txt", "secret");
    std::optional<fs::path> outside;
    const std::vector<std::string> lines = printed_lines([&] {
        // File id 13 has no extract yet; with id 12 the cached file could answer before the stored
        // path was looked at.
        outside = ensure_project_file_extract_cached(7, 13, "s.txt", (elsewhere.path() / "secret.txt").string(),
                                                     std::string(kSha), "fast", 20000);
    });
    EXPECT_FALSE(outside);
    EXPECT_EQ(lines, std::vector<std::string>{"[PROJECT FILES] skipped a stored path outside the project and upload "
                                              "folders: " +
                                              (elsewhere.path() / "secret.txt").string()});
}

TEST(ExtractCacheRoot, IsOursAndNeverBesideTheLibrary) {
    irvo::test::ScopedEnv env;
    env.set("HOME", "/home/someone");
    env.set("XDG_CACHE_HOME", "/var/cache/me");
    EXPECT_EQ(extract_cache_root(), fs::path("/var/cache/me/irvo"));
    // A relative XDG_CACHE_HOME counts as not set, and the cache falls back to .cache under HOME.
    env.set("XDG_CACHE_HOME", "relative/cache");
    EXPECT_EQ(extract_cache_root(), fs::path("/home/someone/.cache/irvo"));
    env.unset("XDG_CACHE_HOME");
    EXPECT_EQ(extract_cache_root(), fs::path("/home/someone/.cache/irvo"));
}

TEST(TextQualityScore, FollowsItsDefinition) {
    // The loop adds 100 words to each string, and the line after it joins them, so two_hundred
    // ends with 200 words.
    std::string hundred;
    std::string two_hundred;
    for (int i = 0; i < 200; ++i) {
        (i < 100 ? hundred : two_hundred) += "abc ";
    }
    two_hundred = hundred + two_hundred;
    // The expected values follow 0.65 times the share of printable characters plus 0.35 times
    // words / 200. "abc" is one word: 0.65 + 0.00175 = 0.65175; a hundred words give 0.65 + 0.175
    // = 0.825. Digits, single letters and "ab" add no word. Line feed and tab count as printable,
    // carriage return does not, so "a\rb" keeps 2/3 of 0.65. The explicit length 4 keeps the
    // leading NUL in the string, and splitting the literal stops \x01 from swallowing "ab".
    const std::pair<std::string, double> cases[] = {
        {"", 0.0},
        {"abc", 0.65175},
        {"12 34 5", 0.65},
        {std::string("\0\x01"
                     "ab",
                     4),
         0.325},
        {two_hundred, 1.0},
        {hundred, 0.825},
        {"a\rb", 0.65 * 2 / 3},
        {"a\nb\tc", 0.65},
    };
    for (const auto& [text, score] : cases) {
        EXPECT_NEAR(_text_quality_score(text), score, 1e-12) << text;
    }
}

TEST(OcrPdfToText, ReadsTheFirstPagesInOrder) {
    irvo::test::TempFolder folder;
    const fs::path pdf = folder.path() / "scan.pdf";
    irvo::test::write_scanned_pdf(pdf, {"First PAGE ALPHA", "Second PAGE BRAVO", "Third PAGE CHARLIE"});
    // The limit of 2 leaves out the third page, so CHARLIE must not appear.
    const std::string two = _ocr_pdf_to_text(pdf, 2);
    const std::size_t alpha = two.find("ALPHA");
    const std::size_t bravo = two.find("BRAVO");
    ASSERT_NE(alpha, std::string::npos) << two;
    ASSERT_NE(bravo, std::string::npos) << two;
    EXPECT_LT(alpha, bravo);
    EXPECT_NE(two.find("\n\n", alpha), std::string::npos);
    EXPECT_EQ(two.find("CHARLIE"), std::string::npos);
}

class ProjectFilesConcatenation : public ::testing::Test {
protected:
    // Saves a file and adds its row. With stored_name the file on disk gets another name than the
    // row's filename, which shows which of the two decides the kind. The order of calls matters,
    // since later rows count as newer.
    std::int64_t add(const std::string& filename, const std::string& bytes, const std::string& stored_name = "") {
        const fs::path path = fixture_.projects_root() / std::to_string(project_) / "files" /
                              (stored_name.empty() ? filename : stored_name);
        write_file(path, bytes);
        return fixture_.add_stored_file(project_, filename, path.string());
    }

    irvo::test::ProjectFixture fixture_;
    // Must stay below fixture_: members are initialized in the order of declaration, and this one
    // calls it.
    std::int64_t project_ = fixture_.new_project();
};

TEST_F(ProjectFilesConcatenation, JoinsTheNewestFilesUnderHeaders) {
    EXPECT_EQ(extract_text_from_project_files(fixture_.user_id(), ProjectId{project_}), "");
    irvo::test::TempFolder folder;
    const fs::path pdf = folder.path() / "scan.pdf";
    irvo::test::write_text_pdf(pdf, {"PDF words"});
    add("SCAN.PDF", irvo::test::read_file(pdf), "scan.bin");
    add("NOTES.DOCX", test::sample_docx(), "notes.bin");
    // A DOCX that holds nothing but a table gives no text here and gets no block, whereas
    // extract_text_from_file_paths writes table rows as "A | B".
    add("tables.docx", irvo::test::docx_with_body(irvo::test::docx_table({{"only", "cells"}})));
    add("blank.txt", " \n ");
    add("   ", "nameless\r\nfile\x01", "nameless.bin");
    // The row names a file that was never written; it is passed over without a printed line,
    // unlike the outside path after it.
    fixture_.add_stored_file(project_, "gone.txt", (fixture_.projects_root() / "gone.txt").string());
    fixture_.add_stored_file(project_, "passwd", "/etc/passwd");

    std::string out;
    const std::vector<std::string> lines =
        printed_lines([&] { out = extract_text_from_project_files(fixture_.user_id(), ProjectId{project_}); });
    // Newest first, so the order is the reverse of the add calls. The name of blanks leaves an
    // empty heading, and unlike in the extract with a coverage header the control character stays
    // in the text.
    EXPECT_EQ(out,
              "[PROJECT FILE: ]\nnameless\nfile\x01"
              "\n\n[PROJECT FILE: NOTES.DOCX]\nIntro\n   \n Body"
              "\n\n[PROJECT FILE: SCAN.PDF]\nPDF words");
    EXPECT_EQ(lines, std::vector<std::string>{
                         "[PROJECT FILES] skipped a stored path outside the project and upload folders: /etc/passwd"});

    // Rows of another user are not read; only the ten newest rows are.
    const std::int64_t other_user = [&] {
        // The new user is committed before add_stored_file uses its id for a row.
        storage::DbScope scope = storage::db();
        const auto rows = scope.exec("INSERT INTO users (email) VALUES ('other@example.com') RETURNING id");
        scope.commit();
        return rows[0][0].as<std::int64_t>();
    }();
    fixture_.add_stored_file(project_, "theirs.txt", (fixture_.projects_root() / "theirs.txt").string(), other_user);
    write_file(fixture_.projects_root() / "theirs.txt", "theirs");
    EXPECT_EQ(extract_text_from_project_files(UserId{other_user}, ProjectId{project_}),
              "[PROJECT FILE: theirs.txt]\ntheirs");
    // Ten more rows push out all the earlier ones of this user, so NOTES.DOCX no longer appears.
    for (int i = 0; i < 10; ++i) {
        add("new" + std::to_string(i) + ".txt", "new " + std::to_string(i));
    }
    const std::string newest = extract_text_from_project_files(fixture_.user_id(), ProjectId{project_});
    EXPECT_TRUE(newest.starts_with("[PROJECT FILE: new9.txt]\nnew 9")) << newest;
    EXPECT_EQ(newest.find("NOTES.DOCX"), std::string::npos);
}

TEST_F(ProjectFilesConcatenation, CutsTheBlockThatDoesNotFit) {
    // Blocks of 600 characters: "\n\n[PROJECT FILE: x.txt]\n" is 24 characters.
    add("a.txt", std::string(576, 'a'));
    add("b.txt", std::string(576, 'b'));
    const std::string cut = extract_text_from_project_files(fixture_.user_id(), ProjectId{project_}, 1000);
    // b.txt, the newer file, takes 600 of the 1000. The block of a.txt is cut to the remaining
    // 400, its 24 characters of heading and 376 of text, and the truncation mark adds 13. The two
    // leading line feeds are then stripped: 600 + 400 + 13 - 2 = 1011, so the mark can take the
    // result past the cap.
    EXPECT_EQ(cp_length(cut), 1011U);
    EXPECT_TRUE(cut.ends_with(std::string(376, 'a') + "\n\xe2\x80\xa6[truncated]"));
    EXPECT_TRUE(cut.starts_with("[PROJECT FILE: b.txt]\n"));
    // Exactly 200 characters of room: the block is dropped, not cut.
    EXPECT_EQ(extract_text_from_project_files(fixture_.user_id(), ProjectId{project_}, 800),
              "[PROJECT FILE: b.txt]\n" + std::string(576, 'b'));
    // A block that fits exactly is taken whole.
    EXPECT_EQ(cp_length(extract_text_from_project_files(fixture_.user_id(), ProjectId{project_}, 1200)), 1198U);
    // The rule for 200 characters of room holds for the first block too, so nothing is left to
    // return.
    EXPECT_EQ(extract_text_from_project_files(fixture_.user_id(), ProjectId{project_}, 200), "");
}

}  // namespace
}  // namespace irvo::projects
