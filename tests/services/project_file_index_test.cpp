/*
 * Checks how text is taken out of files and how it is kept per project. The first half feeds bytes
 * to extract_text_from_file or read_file_text and looks at the text and its metadata: the former
 * records a reader's failure under "error", the latter throws it. The second half uses the
 * ProjectFileIndex fixture, which has a database user and a fresh project, to upload, list,
 * search, join, write and delete files. Those tests build on rows left by their own earlier steps,
 * so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/files/files.h"
#include "common/sha256/sha256.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "embrix/services/project_file_index/uncalled/uncalled.h"
#include "tests/support/file_text.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/printed_lines.h"
#include "tests/support/project_fixture.h"
#include "tests/support/temp_folder.h"

namespace irvo::services {
namespace {

namespace fs = std::filesystem;

// Extraction from bytes, the way an upload is indexed.
std::pair<std::string, Json> extract(const std::string& name, const std::string& bytes) {
    // The copy carries the extension of the given name, since the reader is chosen by it, but not
    // the name itself. Metadata made here therefore names the copy, and the tests compare its
    // ending alone. The copy must outlive the call that reads it.
    const SuffixedTempFile copy(bytes, file_extension(name));
    return extract_text_from_file(copy.path(), bytes);
}

TEST(FileExtension, FollowsTheLastDotOfTheLastComponent) {
    // Dots that begin a name do not start an extension, so .bashrc has none while ..hidden.txt has
    // .txt. A final dot gives none either, and a dot in a folder's name, as in a/b.c/README, is
    // not looked at. The result is in lower case and keeps its dot.
    const std::pair<std::string, std::string> cases[] = {
        {"Notes.MD", ".md"}, {"a/b.c/README", ""},     {".bashrc", ""},          {"trailing.", ""},
        {"x.tar.GZ", ".gz"}, {"..hidden.txt", ".txt"}, {"/tmp/abc.pdf", ".pdf"}, {"", ""},
    };
    for (const auto& [path, extension] : cases) {
        EXPECT_EQ(file_extension(path), extension) << path;
    }
}

TEST(ExtractTextFromFile, ChoosesTheExtractorByExtension) {
    {
        const auto [text, meta] = extract("Notes.MD", "# Title\r\nline two\r\n");
        EXPECT_EQ(text, "# Title\nline two\n");
        EXPECT_EQ(meta["type"], "text");
        // Two line ends make three lines, the last of them empty.
        EXPECT_EQ(meta["lines"], 3);
        // 7 + 2 for the title and its line end, 8 + 2 for the second line.
        EXPECT_EQ(meta["chars"], 19);  // counted before the carriage returns go
        EXPECT_FALSE(meta.contains("warning"));
        EXPECT_TRUE(meta["filename"].get<std::string>().ends_with(".md"));
        EXPECT_EQ(meta["extension"], ".md");
        EXPECT_FALSE(meta["extracted_at"].get<std::string>().empty());
    }
    // README has no extension, which leaves a gap in the warning where the extension would stand.
    // The lone 0xFF is no valid UTF-8 and becomes U+FFFD, while the two bytes of the é before it
    // are kept.
    for (const auto& [name, warning] :
         {std::pair<std::string, std::string>{"data.bin", "Unknown extension .bin, treated as text"},
          {"README", "Unknown extension , treated as text"}}) {
        const auto [text, meta] = extract(name, "caf\xc3\xa9 \xff ok");
        EXPECT_EQ(text, "caf\xc3\xa9 \xef\xbf\xbd ok") << name;
        EXPECT_EQ(meta["type"], "text");
        EXPECT_EQ(meta["warning"], warning);
    }
    // Bytes that are no text, whatever the name: no text, a note, no warning.
    for (const std::string name : {"photo.jpg", "data.bin", "README", "notes.txt"}) {
        // The length is given because the bytes hold NULs, at which a string made from the bare
        // literal would end.
        const auto [text, meta] = extract(name, std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01", 11));
        EXPECT_EQ(text, "") << name;
        EXPECT_EQ(meta["type"], "binary") << name;
        EXPECT_EQ(meta["chars"], 0) << name;
        EXPECT_EQ(meta["note"], std::string(kBinaryNote)) << name;
        EXPECT_FALSE(meta.contains("warning") || meta.contains("error")) << name;
    }
    {
        // Cells are joined by tabs once their quotes are resolved: a comma or a line end inside
        // quotes belongs to the cell, and a doubled quote stands for one. The blank line counts as
        // a row, which makes four, and the comma at the very end opens an empty cell, hence the
        // closing tab.
        const auto [text, meta] = extract("t.csv", "a,\"b,c\",\"say \"\"hi\"\"\"\r\n\r\nx,\"multi\nline\"\n1,2,");
        EXPECT_EQ(text, "a\tb,c\tsay \"hi\"\n\nx\tmulti\nline\n1\t2\t");
        EXPECT_EQ(meta["type"], "csv");
        EXPECT_EQ(meta["rows"], 4);
    }
    {
        // A character that the reader's 1 MiB blocks cut in two stays whole, read from bytes or file.
        const std::string big = std::string((1 << 20) - 1, 'a') + "\xc3\xa9,\xff";
        irvo::test::TempFolder folder;
        irvo::test::write_file(folder.path() / "big.csv", big);
        for (const auto& [text, meta] : {extract("big.csv", big), extract_text_from_file(folder.path() / "big.csv")}) {
            // Seven bytes: the last a, two for the é, the tab and three for U+FFFD.
            EXPECT_EQ(text.substr(text.size() - 7), "a\xc3\xa9\t\xef\xbf\xbd");
            EXPECT_EQ(meta["rows"], 1);
        }
    }
    {
        irvo::test::TempFolder folder;
        const fs::path pdf = folder.path() / "two.pdf";
        irvo::test::write_text_pdf(pdf, {"Page one", "Page two"});
        const auto [text, meta] = extract("two.pdf", irvo::test::read_file(pdf));
        EXPECT_EQ(text, "Page one\nPage two\n");  // the form feed between the pages is cleaned away
        EXPECT_EQ(meta["type"], "pdf");
        EXPECT_EQ(meta["pages"], 2);
    }
    // Nothing to read: text and CSV give empty text; the document readers fail, recorded.
    for (const std::string name : {"empty.txt", "empty.csv"}) {
        const auto [text, meta] = extract(name, "");
        EXPECT_EQ(text, "") << name;
        EXPECT_FALSE(meta.contains("error")) << name;
    }
    for (const std::string name : {"empty.pdf", "empty.docx", "empty.xlsx", "old.xls"}) {
        // The .xls bytes are not empty, so this case fails on its content and not for want of any.
        const auto [text, meta] = extract(name, name == "old.xls" ? std::string("\xd0\xcf\x11\xe0 binary") : "");
        EXPECT_EQ(text, "") << name;
        EXPECT_FALSE(meta.value("error", "").empty()) << name;
        // A failed read leaves no type, so callers cannot count on the key; the time of extraction
        // is recorded all the same.
        EXPECT_FALSE(meta.contains("type")) << name;
        EXPECT_TRUE(meta.contains("extracted_at")) << name;
    }
}

// Source and data files count as text and log no warning; a PDF whose pages are images (a scan)
// has no text layer, which its metadata says, while a PDF with text says nothing of the kind.
TEST(ExtractTextFromFile, SourceFilesAreTextAndAScannedPdfSaysItHasNoTextLayer) {
    // A .tsv is in this list too: it is kept as plain text and not split into cells like a .csv.
    for (const std::string name : {"app.py", "a.js", "b.ts", "q.sql", "c.yaml", "d.yml", "t.tsv", "n.txt"}) {
        const auto [text, meta] = extract(name, "x = 1\n");
        EXPECT_EQ(text, "x = 1\n") << name;
        EXPECT_EQ(meta["type"], "text") << name;
        EXPECT_FALSE(meta.contains("warning")) << name;
    }

    irvo::test::TempFolder folder;
    const fs::path scanned = folder.path() / "scan.pdf";
    irvo::test::write_scanned_pdf(scanned, {"Scanned words", "More words"}, 50);
    const fs::path typed = folder.path() / "typed.pdf";
    irvo::test::write_text_pdf(typed, {"Typed words"});
    {
        const auto [text, meta] = extract("scan.pdf", irvo::test::read_file(scanned));
        // Empty text from a scan is a result and not a failure, so the type and the page count are
        // still there and the note explains the rest.
        EXPECT_EQ(text, "");
        EXPECT_EQ(meta["type"], "pdf");
        EXPECT_EQ(meta["pages"], 2);
        EXPECT_EQ(meta["note"], std::string(kPdfNoTextNote));
        EXPECT_FALSE(meta.contains("error"));
    }
    {
        const auto [text, meta] = extract("typed.pdf", irvo::test::read_file(typed));
        EXPECT_EQ(text, "Typed words\n");
        EXPECT_FALSE(meta.contains("note"));
    }
}

// Audio and video are never read as text: no text, a note, whatever the bytes.
TEST(ExtractTextFromFile, AudioAndVideoGiveANoteAndNoText) {
    // The literal is split after \x20 because a hex escape takes in every hex digit that follows,
    // and the f of ftyp is one. The length of 12 keeps the leading NULs.
    std::string movie(
        "\0\0\0\x20"
        "ftypisom",
        12);
    // Fills the rest up to 3 MiB. As 37 is odd, i * 37 % 256 runs through all 256 byte values
    // before it repeats, so the filler is far from valid text.
    for (int i = 0; movie.size() < 3 * 1024 * 1024; ++i) movie += static_cast<char>(i * 37 % 256);
    for (const std::string name :
         {"clip.mp4", "Talk.MP3", "a.webm", "b.wav", "c.flac", "d.m4a", "e.mov", "f.mkv", "g.avi", "h.aac"}) {
        const auto [text, meta] = extract(name, movie);
        EXPECT_EQ(text, "") << name;
        EXPECT_EQ(meta["type"], "media") << name;
        EXPECT_EQ(meta["chars"], 0) << name;
        EXPECT_EQ(meta["note"], std::string(kMediaNote)) << name;
        EXPECT_FALSE(meta.contains("error") || meta.contains("warning")) << name;
    }
}

// With documents_only, a PDF, audio or video name reads its bytes as text like any other, while
// a document still goes to its reader; drop_invalid_utf8 drops what is not UTF-8.
TEST(ReadFileText, OptionsLeaveOnlyDocumentsToTheirReaders) {
    // One options object serves the whole test and is changed on the way, so each check depends on
    // the flags set above it.
    FileTextOptions options;
    options.documents_only = true;
    for (const std::string name : {"scan.pdf", "talk.mp3", "notes.txt", "README"}) {
        const FileText read = read_file_text(name, "caf\xc3\xa9 \xff ok", options);
        EXPECT_EQ(read.text, "caf\xc3\xa9 \xef\xbf\xbd ok") << name;
        EXPECT_EQ(read.meta["type"], "text") << name;
    }
    // Under documents_only the .mp4 name no longer makes this media; the bytes are judged instead,
    // and with their NULs they count as binary. The split literal keeps the f out of the hex
    // escape.
    EXPECT_EQ(read_file_text("clip.mp4",
                             std::string("\0\0\0\x18"
                                         "ftypmp42",
                                         12),
                             options)
                  .meta["type"],
              "binary");
    EXPECT_EQ(read_file_text("t.csv", "a,b\r\n", options).meta["type"], "csv");
    // The reader's exception comes straight through here, where extract_text_from_file would have
    // put it under "error".
    EXPECT_THROW(read_file_text("broken.docx", "PK\x03\x04 not a zip", options), std::exception);

    options.drop_invalid_utf8 = true;
    // The bad byte goes without a replacement, so the blanks on either side of it now stand
    // together.
    EXPECT_EQ(read_file_text("scan.pdf", "caf\xc3\xa9 \xff ok", options).text, "caf\xc3\xa9  ok");
    options.documents_only = false;
    EXPECT_EQ(read_file_text("notes.txt", "caf\xc3\xa9 \xff ok", options).text, "caf\xc3\xa9  ok");
}

// With a text layer of the caller's, a PDF's text comes cleaned through extract_pdf_text, its
// metadata still counts the layer's pages, and its record is printed under the caller's label
// (only when one is given); a layer that cannot be read, with no OCR text in its place, is thrown.
TEST(ReadFileText, APdfReadThroughTheCallersTextLayerKeepsTheReadersRules) {
    irvo::test::TempFolder folder;
    const fs::path two = folder.path() / "two.pdf";
    irvo::test::write_text_pdf(two, {"Page one", "Page two"});
    const fs::path scan = folder.path() / "scan.pdf";
    irvo::test::write_scanned_pdf(scan, {"Scanned words"}, 50);
    FileTextOptions options;
    // The callback hands over the ordinary text layer, so any difference from the built-in route
    // would come from the way the layer is treated and not from its content.
    options.pdf.text_layer = [](const fs::path& pdf) { return pdf_text_layer(pdf); };
    options.pdf.mode = "fast";

    FileText read;
    // The result is assigned inside the lambda, so that whatever the read prints is caught while
    // the text is still at hand for the checks.
    std::vector<std::string> lines = irvo::test::printed_lines([&] { read = read_file_text(two, {}, options); });
    EXPECT_EQ(read.text, "Page one\nPage two\n");
    // Tells the caller that the text needs no further cleaning.
    EXPECT_TRUE(read.cleaned);
    EXPECT_EQ(read.meta["type"], "pdf");
    EXPECT_EQ(read.meta["pages"], 2);
    EXPECT_FALSE(read.meta.contains("note"));
    // No label has been set yet, so no record is printed; setting log_as below is what brings the
    // one line.
    EXPECT_TRUE(lines.empty());

    options.pdf.log_as = "attachment scan.pdf";
    lines = irvo::test::printed_lines([&] { read = read_file_text(scan, {}, options); });
    EXPECT_EQ(read.meta["note"], std::string(kPdfNoTextNote));
    ASSERT_EQ(lines.size(), 1U);
    // The method is 'none' because the scan has no text layer and no OCR text was supplied for it.
    EXPECT_TRUE(lines[0].starts_with("[PDF INGEST] attachment scan.pdf {'method': 'none'")) << lines[0];

    // A try block instead of EXPECT_THROW, since the message is checked as well as the type.
    try {
        (void)read_file_text("broken.pdf", "not a PDF at all", options);
        ADD_FAILURE() << "a layer that cannot be read is thrown";
    } catch (const PdfTextError& failure) {
        EXPECT_EQ(std::string(failure.what()), kPdfLayerUnreadable);
    }
}

// A text that the extraction limit cuts says so: a flag in its metadata, a marker at the cut, and
// counts of what was kept. One just under the limit is whole and unmarked.
// An upload's text is cleaned as it is decoded; a caller that keeps the reader's own text has it
// cleaned after. Both give the same text and metadata.
TEST(ExtractTextFromFile, TheTextCleanedAsItIsDecodedIsTheTextCleanedAfter) {
    // Each case is one where cleaning during decoding could part from cleaning afterwards: control
    // characters, stray, overlong and cut UTF-8 sequences, a UTF-8 byte order mark, UTF-16 with
    // its own mark, an unknown extension with its warning, and binary bytes. The last one puts a
    // three-byte euro sign across the extraction limit, with one byte inside it and two beyond.
    const struct {
        std::string name, bytes;
    } cases[] = {
        {"notes.txt", std::string("a\0b\r\nc\x01\x7F \xE2\x82\xAC\tend\n", 18)},
        {"bad.md", "ok \x80 \xC0\xAF \xE0\x80 \xF0\x80\x80 cut \xE2\x82"},
        {"marked.txt", "\xEF\xBB\xBFmarked\r\n"},
        {"wide.txt", std::string("\xFF\xFEh\0i\0\r\0\n\0\x01\0", 12)},
        {"odd.log", "unknown extension\x0C\n"},
        {"binary.txt", std::string("\0\0\0\x01", 4)},
        {"big.txt", std::string(kMaxExtractedTextBytes - 1, 'x') + "\xE2\x82\xAC\r\n"},
    };
    for (const auto& c : cases) {
        const SuffixedTempFile copy(c.bytes, file_extension(c.name));
        auto [text, meta] = extract_text_from_file(copy.path(), c.bytes);
        FileText read;
        // Passing &read asks for the reader's own text, which is why cleaned is false below; the
        // pair returned here has been cleaned afterwards.
        auto [text_after, meta_after] = extract_text_from_file(copy.path(), c.bytes, {}, &read);
        EXPECT_FALSE(read.cleaned) << c.name;
        EXPECT_EQ(text, text_after) << c.name;
        // The two calls run at different moments, so their times are dropped before the rest is
        // compared.
        meta.erase("extracted_at");
        meta_after.erase("extracted_at");
        EXPECT_EQ(dumps_compact(meta), dumps_compact(meta_after)) << c.name;
    }
}

TEST(ExtractTextFromFile, ATextCutByTheLimitSaysSo) {
    const std::string line = std::string(1023, 'r') + "\n";  // 1 KiB
    // Each line is 1 KiB, so this many whole lines fit, and the CSV built below has 40 more than
    // that. The 64 KiB reserved on top covers those 40 KiB without growing the string again.
    const std::size_t lines_kept = kMaxExtractedTextBytes / line.size();
    std::string csv;
    csv.reserve(kMaxExtractedTextBytes + 64 * 1024);
    for (std::size_t i = 0; i < lines_kept + 40; ++i) csv += line;
    // The limit itself is still allowed: exact.txt fills it and is not cut. under.csv stops one
    // byte short, which takes off just the line end of its last row, so that row still counts and
    // the total is the same as for the cut file. An empty count_key means there is no count to
    // check.
    const struct {
        std::string name, bytes;
        bool truncated;
        std::string count_key;
        std::size_t count;
    } cases[] = {
        {"big.txt", std::string(kMaxExtractedTextBytes + 10, 'x'), true, "", 0},
        {"exact.txt", std::string(kMaxExtractedTextBytes, 'x'), false, "", 0},
        {"big.csv", csv, true, "rows", lines_kept},
        {"under.csv", csv.substr(0, kMaxExtractedTextBytes - 1), false, "rows", lines_kept},
    };
    for (const auto& c : cases) {
        auto [text, meta] = extract(c.name, c.bytes);
        EXPECT_EQ(meta.contains("truncated"), c.truncated) << c.name;
        EXPECT_EQ(text.ends_with(kTruncatedTextMarker), c.truncated) << c.name;
        if (c.truncated) {
            EXPECT_EQ(meta["truncated"], true) << c.name;
            // The marker comes on top of the limit and is not taken out of it.
            EXPECT_LE(text.size(), kMaxExtractedTextBytes + kTruncatedTextMarker.size()) << c.name;
        } else {
            EXPECT_LE(text.size(), kMaxExtractedTextBytes) << c.name;
        }
        if (!c.count_key.empty()) {
            EXPECT_EQ(meta[c.count_key], c.count) << c.name;
        }
    }
}

TEST(ExtractTextFromFile, ReadsADocumentThatLibreOfficeMade) {
    irvo::test::TempFolder folder;
    const fs::path html = folder.path() / "page.html";
    irvo::test::write_file(html,
                           "<html><body><p>First paragraph</p><p>   </p><p>Second one</p>"
                           "<table><tr><td> A </td><td></td><td>B</td></tr><tr><td> </td><td></td></tr></table>"
                           "</body></html>");
    // Goes through a real .docx, so the reader meets the markup of an office program and not one
    // made up for the test.
    const fs::path docx = irvo::test::convert_with_libreoffice(html, "docx", "MS Word 2007 XML");
    const auto [text, meta] = extract_text_from_file(docx);
    // The paragraph of blanks is neither shown nor counted. Cells are trimmed and the empty ones
    // left out, so the first row reads A | B, and the row with nothing in it leaves no line.
    EXPECT_EQ(text, "First paragraph\n\nSecond one\n\nA | B");
    EXPECT_EQ(meta["type"], "docx");
    EXPECT_EQ(meta["paragraphs"], 2);
    EXPECT_EQ(meta["tables"], 1);
}

// "0123456789" repeated to `count` characters.
std::string digits(std::size_t count) {
    std::string text;
    while (text.size() < count) {
        // The next digit follows from the length so far, so digits(12) is "012345678901" and a
        // shorter result is a prefix of any longer one.
        text += static_cast<char>('0' + text.size() % 10);
    }
    return text;
}

// Gives each test a user and an empty project of its own, since GoogleTest builds a new fixture
// object for every TEST_F.
class ProjectFileIndex : public ::testing::Test {
protected:
    Json index(const std::string& filename, const std::string& bytes) {
        return index_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, filename, bytes);
    }

    irvo::test::ProjectFixture fixture_;
    // Must stay declared after fixture_: members are initialised in the order of declaration, and
    // this one calls fixture_.
    std::int64_t project_ = fixture_.new_project();
};

TEST_F(ProjectFileIndex, IndexesUploadsAndUpdatesTheSameRowOnASecondUpload) {
    const Json first = index("Notes.MD", "Old text");
    EXPECT_EQ(first["path"], "/Notes.MD");
    EXPECT_EQ(first["file_type"], "md");
    EXPECT_EQ(first["size_bytes"], 8);
    EXPECT_EQ(first["chars"], 8);
    EXPECT_EQ(first["project_id"], project_);
    EXPECT_EQ(first["metadata"]["type"], "text");
    EXPECT_EQ(first["metadata"]["filename"], "Notes.MD");  // the file's name, not the copy the reader saw

    const Json empty = index("README", "");
    EXPECT_EQ(empty["file_type"], "");
    EXPECT_EQ(empty["size_bytes"], 0);
    const Json empty_row =
        get_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, empty["id"].get<std::int64_t>());
    // An empty upload still gets a row and the hash of zero bytes.
    EXPECT_EQ(empty_row["sha256"], sha256_hex(""));

    const Json before =
        get_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, first["id"].get<std::int64_t>());
    // Lets the clock move on, so that the second upload's updated_at can be told from the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Json second = index("Notes.MD", "New text\r\n");
    EXPECT_EQ(second["id"], first["id"]);
    const Json after = get_project_file_by_path(storage::db, fixture_.user_id(), ProjectId{project_}, "/Notes.MD");
    EXPECT_EQ(after["extracted_text"], "New text\n");
    // The hash covers the bytes as uploaded, carriage return included, although the stored text
    // has lost it.
    EXPECT_EQ(after["sha256"], sha256_hex("New text\r\n"));
    EXPECT_EQ(after["created_at"], before["created_at"]);
    EXPECT_NE(after["updated_at"], before["updated_at"]);

    // Rows come back by path; another project's id reads as absent; delete answers whether it did.
    index("a.txt", "alpha");
    const Json listed = list_project_files(storage::db, fixture_.user_id(), ProjectId{project_});
    std::vector<std::string> paths;
    for (const Json& row : listed) {
        paths.push_back(row["path"]);
        EXPECT_FALSE(row.contains("extracted_text"));
    }
    // Plain byte order, in which capitals come before small letters; a sort that ignored case
    // would put /a.txt first.
    EXPECT_EQ(paths, (std::vector<std::string>{"/Notes.MD", "/README", "/a.txt"}));
    // "New text" and its line feed: the row counts the cleaned text and not the 10 bytes uploaded.
    EXPECT_EQ(listed[0]["chars"], 9);
    EXPECT_EQ(listed[0]["metadata"]["filename"], "Notes.MD");
    EXPECT_EQ(listed[1]["metadata"]["filename"], "README");
    const std::int64_t other = fixture_.new_project("Other");
    EXPECT_TRUE(
        get_project_file(storage::db, fixture_.user_id(), ProjectId{other}, first["id"].get<std::int64_t>()).is_null());
    // The refused delete must leave the row in place, or the delete through the right project
    // below would answer false.
    EXPECT_FALSE(
        delete_project_file(storage::db, fixture_.user_id(), ProjectId{other}, first["id"].get<std::int64_t>()));
    EXPECT_TRUE(
        delete_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, first["id"].get<std::int64_t>()));
    EXPECT_TRUE(get_project_file_by_path(storage::db, fixture_.user_id(), ProjectId{project_}, "/Notes.MD").is_null());
}

TEST_F(ProjectFileIndex, SearchesThePreviewsInPathOrder) {
    // The words behind 2100 x's lie beyond the part of the text that is searched, which the search
    // for "hidden" below shows by finding nothing.
    std::string long_text(2100, 'x');
    long_text += " hidden word";
    index("long.txt", long_text);
    for (int i = 0; i < 7; ++i) {
        index("f" + std::to_string(i) + ".txt", "A note about Budgets, number " + std::to_string(i));
    }
    index("empty.txt", "");

    const Json hits = search_project_files(storage::db, nullptr, fixture_.user_id(), ProjectId{project_}, "BUDGETS");
    // Seven files match, whatever the case of the query, and five come back when no limit is
    // given.
    ASSERT_EQ(hits.size(), 5U);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(hits[i]["filename"], "f" + std::to_string(i) + ".txt");
    }
    EXPECT_EQ(hits[0]["preview"], "A note about Budgets, number 0");
    EXPECT_TRUE(search_project_files(storage::db, nullptr, fixture_.user_id(), ProjectId{project_}, "hidden").empty());

    // A vector from the callback ranks nothing: the first rows come back unfiltered.
    std::string asked;
    const EmbedFunc embed = [&](const std::string& query) -> std::optional<std::vector<double>> {
        asked = query;
        return std::vector<double>{0.5};
    };
    const Json unfiltered = search_project_files(storage::db, embed, fixture_.user_id(), ProjectId{project_}, "zzz", 2);
    EXPECT_EQ(asked, "zzz");
    ASSERT_EQ(unfiltered.size(), 2U);
    // empty.txt comes before f0.txt by path, so its absence shows that a file without text is left
    // out even when nothing is filtered.
    EXPECT_EQ(unfiltered[0]["filename"], "f0.txt");
    EXPECT_EQ(unfiltered[1]["filename"], "f1.txt");
    EXPECT_EQ(unfiltered[0]["chars"], 30);
    // A callback that yields no vector falls back to matching the words, and no file holds "zzz".
    const EmbedFunc none = [](const std::string&) { return std::optional<std::vector<double>>(); };
    EXPECT_TRUE(search_project_files(storage::db, none, fixture_.user_id(), ProjectId{project_}, "zzz").empty());
}

TEST_F(ProjectFileIndex, JoinsTheProjectsTextsWithinABudget) {
    index("a.txt", std::string(300, 'a'));
    index("b.txt", std::string(2000, 'b'));
    index("c.txt", "third");
    const std::string header_a = "=== a.txt (txt) ===";
    const std::string header_b = "=== b.txt (txt) ===";

    // The second file is cut to the room left (budget - total - header - 50) and marked.
    const std::string cut = get_all_project_text(storage::db, fixture_.user_id(), ProjectId{project_}, 1500);
    // Each header has 19 characters, so the room is 1500 - 319 - 19 - 50 = 1112 of the second
    // file's 2000.
    const std::size_t room = 1500 - (header_a.size() + 300) - header_b.size() - 50;
    EXPECT_EQ(cut, header_a + "\n" + std::string(300, 'a') + "\n\n" + header_b + "\n" + std::string(room, 'b') +
                       "\n[...truncated...]");
    // With 500 characters of room or less it is left out, and the third file never comes.
    const std::string left_out = get_all_project_text(storage::db, fixture_.user_id(), ProjectId{project_}, 880);
    EXPECT_EQ(left_out, header_a + "\n" + std::string(300, 'a'));
    const std::string all = get_all_project_text(storage::db, fixture_.user_id(), ProjectId{project_});
    EXPECT_TRUE(all.ends_with("=== c.txt (txt) ===\nthird"));
}

TEST_F(ProjectFileIndex, WritesDocumentsIntoTheProjectsGeneratedFolder) {
    std::string content;
    for (int i = 1; i <= 100; ++i) {
        content += (i == 1 ? digits(120) : "line " + std::to_string(i)) + "\n";
    }
    // Without this the closing line end would add an empty line to the 100.
    content.pop_back();
    const Json pdf = write_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, "report.pdf", content);
    const fs::path expected = fixture_.projects_root() / std::to_string(project_) / "generated" / "report.pdf";
    EXPECT_EQ(pdf["stored_path"], fs::canonical(expected).string());
    EXPECT_EQ(pdf["path"], "/generated/report.pdf");
    EXPECT_EQ(pdf["metadata"]["pages"], 3);  // 47, 47 and 6 lines
    const std::string layer = pdf_text_layer(expected);
    EXPECT_TRUE(layer.starts_with(digits(90) + "\n")) << layer.substr(0, 200);
    EXPECT_EQ(layer.substr(layer.rfind('\f') + 1, 9), "line 95\nl");

    const Json docx = write_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, "notes.docx",
                                         "First\n\nSecond\nThird");
    const docx::BodyText body = docx::Document::open(docx["stored_path"].get<std::string>()).body_text();
    // A blank line parts paragraphs, while a single line end stays inside its paragraph as a line
    // break.
    EXPECT_EQ(body.paragraphs, (std::vector<std::string>{"First", "Second\nThird"}));

    const Json text = write_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, "plain.md", "v1");
    const Json again = write_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, "plain.md", "v2");
    // Writing under the same name replaces the file and keeps its row, as a second upload does.
    EXPECT_EQ(again["id"], text["id"]);
    EXPECT_EQ(irvo::test::read_file(again["stored_path"].get<std::string>()), "v2");

    // A name must be one plain path component, so separators, the two dot names, the empty name
    // and a NUL are refused. The last needs its length given, or it would end at "nul".
    for (const std::string& name :
         std::vector<std::string>{"../escape.txt", "a/b.txt", "..", ".", "", std::string("nul\0.txt", 8)}) {
        EXPECT_THROW(write_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, name, "x"),
                     std::invalid_argument)
            << name;
    }
    EXPECT_FALSE(fs::exists(fixture_.projects_root() / "escape.txt"));

    // A link where the generated folder should be is never followed out of the projects folder.
    const std::int64_t linked = fixture_.new_project();
    irvo::test::TempFolder outside;
    fs::create_directories(fixture_.projects_root() / std::to_string(linked));
    fs::create_directory_symlink(outside.path(), fixture_.projects_root() / std::to_string(linked) / "generated");
    EXPECT_ANY_THROW(write_project_file(storage::db, fixture_.user_id(), ProjectId{linked}, "x.txt", "x"));
    // The exception alone would not prove enough; the folder behind the link must also have
    // received no file.
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(ProjectFolders, EveryPackButTheGeneralOneHasAFolderOfItsOwn) {
    EXPECT_EQ(project_dir("/p", "general", 7), fs::path("/p/7"));
    EXPECT_EQ(project_dir("/p", "legal", 7), fs::path("/p/legal/7"));
    // The pack becomes a path component, so a name that would climb out of the projects folder is
    // refused.
    EXPECT_THROW(project_dir("/p", "../x", 7), std::invalid_argument);

    irvo::test::ProjectFixture fixture("legal");
    const std::int64_t project = fixture.new_project();
    // The call is not told the pack, yet the file must land under legal/, in the same folder that
    // project_dir gives.
    const Json written = write_project_file(storage::db, fixture.user_id(), ProjectId{project}, "a.txt", "legal text");
    EXPECT_EQ(
        written["stored_path"],
        fs::canonical(fixture.projects_root() / "legal" / std::to_string(project) / "generated" / "a.txt").string());
}

}  // namespace
}  // namespace irvo::services
