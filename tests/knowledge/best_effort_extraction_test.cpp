/*
 * Writes small files of many kinds into a temporary folder, runs `_extract_text_best_effort` on
 * their paths and compares both halves of the result: the cleaned text and the metadata naming its
 * source. A failure is expected to come back as a metadata key, not as an exception. Two tests use
 * no folder and check `clean_text_basic` and `_quality_score_simple` directly. The last test also
 * calls the project-file index, which remembers a text by the SHA-256 of its bytes until it is
 * taken, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "common/sha256/sha256.h"
#include "common/text/clean_text_basic.h"
#include "tests/support/file_text.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utf16_bytes.h"

namespace irvo::knowledge {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so a name such as bad.pdf can be used by several
// tests.
class BestEffortExtraction : public ::testing::Test {
protected:
    fs::path save(const std::string& name, const std::string& bytes) {
        const fs::path path = folder_.path() / name;
        irvo::test::write_file(path, bytes);
        return path;
    }

    irvo::test::TempFolder folder_;
};

TEST_F(BestEffortExtraction, TheEndingOfThePathChoosesTheBranch) {
    irvo::test::write_text_pdf(folder_.path() / "Report.PDF", {"Page  one", "Page two"});
    irvo::test::write_text_pdf(folder_.path() / "x.txt.pdf", {"Inner"});
    // The six CRLF pairs must shrink to one blank line, the two tabs and the space before "two" to
    // one space, and the white space at both ends must go.
    const std::string text = "  line one\r\n\r\n\r\n\r\n\r\n\r\nline\t\t two  \r\n";
    const struct {
        std::string name;
        std::string source;
        std::string text;
    } cases[] = {
        {"Report.PDF", "poppler", "Page one\n\fPage two"},
        {"x.txt.pdf", "poppler", "Inner"},
        {"a.pdf.txt", "text", "line one\n\nline two"},
        {"NOTES.MD", "text", "line one\n\nline two"},
        {"code.ts", "text", "line one\n\nline two"},
        {"README", "fallback_text", "line one\n\nline two"},
        {"page.html", "fallback_text", "line one\n\nline two"},
        {"rows.jsonl", "fallback_text", "line one\n\nline two"},
        {"old.doc", "fallback_text", "line one\n\nline two"},
        {"pic.png", "fallback_text", "line one\n\nline two"},
    };
    for (const auto& c : cases) {
        // The two PDFs are already on disk, and saving here would overwrite them with plain text.
        // a.pdf.txt does not end in .pdf, so it is saved.
        if (!c.name.ends_with(".pdf") && !c.name.ends_with(".PDF")) {
            save(c.name, text);
        }
        const auto [got, meta] = _extract_text_best_effort(folder_.path() / c.name);
        EXPECT_EQ(got, c.text) << c.name;
        // The whole object is compared, so an additional key, such as an error, fails too. The
        // outer parentheses keep the comma inside the braces from splitting the macro's arguments.
        EXPECT_EQ(meta, (Json{{"source", c.source}})) << c.name;
    }
}

// Ingestion stores the extracted text as it comes, so cleaning must change nothing a second time.
TEST(CleanTextBasic, CleaningTwiceEqualsCleaningOnce) {
    // The inputs mix runs of line breaks with Unicode white space, broken UTF-8 and NUL bytes,
    // because removing one piece can leave a new run that a second pass would shorten again. The
    // string with NULs needs its length of 7, or it would end at its first byte.
    const std::string texts[] = {
        "",
        " \t ",
        "\r\n\r\n\r\n",
        "a\r\r\n\n\rb",
        "a \r\n \r\n \r\n b",
        "a\n\n\n \n\n\n \n\n\nb",
        "\t\n\t\n\t\na\t\n\t\n\t\n",
        "\f\n\n\n x \n\n\n\v",
        "a\v\v\n\n\n\nb\f \f",
        "\xE3\x80\x80\n\n\n a \n\n\n\xE3\x80\x80",
        "\xC2\x85\n\n\nx\xE2\x80\xA8\n\n\n\xE2\x80\xA9",
        "\xff \n\n\n \xC2\n\n\n\xE3\x80",
        std::string("\0\n\n\n \0 ", 7),
        "line one\r\n\r\n\r\n\r\n\r\n\r\nline\t\t two  \r\n",
    };
    for (const std::string& text : texts) {
        const std::string once = clean_text_basic(text);
        EXPECT_EQ(clean_text_basic(once), once) << text;
    }
}

TEST_F(BestEffortExtraction, ReadsDocumentsAndTextWithoutItsByteOrderMark) {
    using irvo::test::docx_paragraph;
    const fs::path docx =
        save("table.docx",
             irvo::test::docx_with_body(docx_paragraph("Intro") + docx_paragraph("") + docx_paragraph("  Body  ") +
                                        irvo::test::docx_table({{"Name", "", "Role"}, {"", " "}})));
    // The project-file index's DOCX reader: paragraphs, then table rows, a blank line between.
    const auto [text, meta] = _extract_text_best_effort(docx);
    // The empty paragraph adds nothing. "  Body  " keeps one space on each side, since runs of
    // spaces shrink but inner lines are not trimmed. Blank cells are skipped, so the first row
    // gives "Name | Role" and the second gives no line.
    EXPECT_EQ(text, "Intro\n\n Body \n\nName | Role");
    EXPECT_EQ(meta, (Json{{"source", "docx"}}));

    // The byte 0xFF is never valid in UTF-8, so it comes out as the replacement character U+FFFD.
    const auto [bom, bom_meta] = _extract_text_best_effort(save("bom.txt", "\xef\xbb\xbfhello \xff world"));
    EXPECT_EQ(bom, "hello \xef\xbf\xbd world");  // the mark is no text
    for (const bool big_endian : {false, true}) {
        const auto [utf16, utf16_meta] =
            _extract_text_best_effort(save("utf16.txt", irvo::test::utf16_text("hello\r\nw\xC3\xB6rld", big_endian)));
        EXPECT_EQ(utf16, "hello\nw\xC3\xB6rld") << big_endian;
        EXPECT_EQ(utf16_meta, (Json{{"source", "text"}})) << big_endian;
    }
}

// Every kind is read by the project-file index's readers: a workbook's cells and a CSV's rows are
// text; photos, archives and other binary files give no text, only a note.
TEST_F(BestEffortExtraction, ReadsWorkbooksAndTablesAndNoBinaryBytes) {
    std::string jpeg = "\xFF\xD8\xFF\xE0";
    // The explicit length keeps the leading NUL, at which a plain C string would end.
    jpeg += std::string("\0\x10JFIF\0", 7);
    // Because 131 is odd, the values run through all 256 bytes before they repeat, so the filler
    // holds NULs and invalid UTF-8 throughout.
    for (int i = 0; jpeg.size() < 256 * 1024; ++i) jpeg += static_cast<char>((i * 131 + 7) % 256);
    // The literal is split because E is a hex digit: joined, "\x7FE" would be read as one escape.
    std::string elf(
        "\x7F"
        "ELF\x02\x01\x01",
        7);
    for (int i = 0; i < 4096; ++i) elf += static_cast<char>(i % 7 == 0 ? 0 : 'A' + i % 26);
    const std::string binary_note(services::kBinaryNote);
    // The bytes and the ending both count. notes.txt holds the JPEG bytes and is still binary,
    // while a workbook package named archive.zip is not read as a workbook. In table.csv the
    // quoted comma stays inside its cell, giving "name city, state".
    const struct {
        std::string name, bytes, text;
        Json meta;
    } cases[] = {
        {"prices.xlsx",
         irvo::test::xlsx_package({{"Prices", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Item</t></is></c>)"
                                              R"(<c r="B1"><v>12.5</v></c></row>)"}}),
         "=== Sheet: Prices ===\nItem 12.5", Json{{"source", "xlsx"}}},
        {"table.csv", "name,\"city, state\"\r\nAnn,\"Paris, TX\"\r\n", "name city, state\nAnn Paris, TX",
         Json{{"source", "text"}}},
        {"photo.jpg", jpeg, "", Json{{"source", "binary"}, {"note", binary_note}}},
        {"notes.txt", jpeg, "", Json{{"source", "binary"}, {"note", binary_note}}},
        {"archive.zip", irvo::test::xlsx_package({{"S", ""}}), "", Json{{"source", "binary"}, {"note", binary_note}}},
        {"program", elf, "", Json{{"source", "binary"}, {"note", binary_note}}},
        {"song.mp3", "ID3 sound", "", Json{{"source", "media"}, {"note", std::string(services::kMediaNote)}}},
    };
    for (const auto& c : cases) {
        const auto [text, meta] = _extract_text_best_effort(save(c.name, c.bytes));
        EXPECT_EQ(text, c.text) << c.name;
        EXPECT_EQ(meta, c.meta) << c.name;
    }
}

// A text that the extraction limit cuts ends in the marker, and its metadata says so; one of
// exactly the limit is whole.
TEST_F(BestEffortExtraction, ATextCutByTheLimitIsMarked) {
    std::string text(services::kMaxExtractedTextBytes, 'a');
    // Single line breaks leave the cleaning nothing to remove, so the size check below can ask for
    // equality. This relies on the limit not being a multiple of 100: otherwise the text would end
    // in a line break, which is trimmed.
    for (std::size_t at = 99; at < text.size(); at += 100) text[at] = '\n';
    const auto [whole, whole_meta] = _extract_text_best_effort(save("whole.txt", text));
    EXPECT_EQ(whole_meta, (Json{{"source", "text"}}));
    EXPECT_EQ(whole.size(), text.size());
    text += "tail that is cut";
    const auto [cut, cut_meta] = _extract_text_best_effort(save("cut.txt", text));
    EXPECT_EQ(cut_meta, (Json{{"source", "text"}, {"truncated", true}}));
    EXPECT_TRUE(cut.ends_with("a" + std::string(services::kTruncatedTextMarker))) << cut.substr(cut.size() - 100);
    EXPECT_EQ(cut.find("tail"), std::string::npos);
}

TEST_F(BestEffortExtraction, RecordsEveryFailureUnderItsBranchsKey) {
    const auto [missing, missing_meta] = _extract_text_best_effort(folder_.path() / "missing.txt");
    EXPECT_EQ(missing, "");
    // The result is const, so this lookup cannot insert a missing key. The calls to value() below
    // give an empty default instead, which turns an absent key into a failed check.
    EXPECT_EQ(missing_meta["source"], "unknown");
    EXPECT_NE(missing_meta.value("error", "").find("No such file"), std::string::npos) << missing_meta;

    const auto [docx, docx_meta] = _extract_text_best_effort(save("bad.docx", "no zip"));
    EXPECT_EQ(docx, "");
    EXPECT_EQ(docx_meta["source"], "unknown");
    EXPECT_FALSE(docx_meta.value("docx_error", "").empty());
    EXPECT_FALSE(docx_meta.contains("error"));

    const auto [pdf, pdf_meta] = _extract_text_best_effort(save("bad.pdf", "no pdf"));
    EXPECT_EQ(pdf, "");
    EXPECT_EQ(pdf_meta["source"], "unknown");
    EXPECT_FALSE(pdf_meta.value("poppler_error", "").empty());

    // A folder is no file, and a FIFO is refused at once instead of waiting for a writer.
    EXPECT_FALSE(_extract_text_best_effort(folder_.path()).second.value("error", "").empty());
    const fs::path fifo = folder_.path() / "pipe.txt";
    // This has to be an ASSERT: without the FIFO the path would be a missing file, whose error
    // would satisfy the next check for the wrong reason.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(_extract_text_best_effort(fifo).second.value("error", "").empty());
}

// The score jumps from 0.1 to 1.0 between 199 and 200 ASCII letters. Mixtures are not simple
// averages: 180 letters with 20 é score 0.895, where a proportional share of 1.0 and 0.65 would
// give 0.965.
TEST(QualityScoreSimple, FollowsItsDefinition) {
    const std::string e_acute = "\xc3\xa9";
    std::string two_hundred_e;
    // Each é takes two bytes, so this text has 200 characters in 400 bytes.
    for (int i = 0; i < 200; ++i) {
        two_hundred_e += e_acute;
    }
    std::string mixed = std::string(180, 'a');
    for (int i = 0; i < 20; ++i) {
        mixed += e_acute;
    }
    const std::pair<std::string, double> cases[] = {
        {"", 0.0},
        {std::string(199, 'a'), 0.1},
        {std::string(200, 'a'), 1.0},
        {std::string(200, ' '), 0.35},
        {two_hundred_e, 0.65},
        {std::string(100, 'a') + std::string(100, '7'), 0.74},
        {mixed, 0.895},
    };
    for (const auto& [text, score] : cases) {
        EXPECT_NEAR(_quality_score_simple(text), score, 1e-12) << text.substr(0, 20);
    }
}

// The ingestion of an uploaded PDF takes the text the upload read from the same bytes (the text
// layer is read once) and ends with what reading the file gives; a file changed since, or a PDF
// whose reading failed, is read again.
TEST_F(BestEffortExtraction, AnUploadedPdfIsReadOnceAndIngestedAsItsFileReads) {
    const fs::path pdf = folder_.path() / "Report.pdf";
    irvo::test::write_text_pdf(pdf, {"Page  one", "Page two"});
    const std::string bytes = irvo::test::read_file(pdf);
    const std::string sha = sha256_hex(bytes);
    // Plays the part of the upload: it reads the PDF and leaves the text to be taken under the
    // hash of these bytes.
    services::extract_project_file("Report.pdf", bytes);

    // Called without a hash, this must leave the remembered text alone, so that the next call can
    // take it.
    const auto fresh = _extract_text_best_effort(pdf);
    const auto reused = _extract_text_best_effort(pdf, sha);
    EXPECT_EQ(reused, fresh);
    EXPECT_EQ(reused.first, "Page one\n\fPage two");
    // Taking a text removes it, so finding nothing here shows that the call with the hash used it.
    // Had that call read the file instead, the entry would still be there.
    EXPECT_FALSE(services::take_remembered_file_text(sha, ".pdf")) << "the ingestion read the PDF again";

    // Changed after the upload: its own bytes are read.
    services::extract_project_file("Report.pdf", bytes);
    irvo::test::write_text_pdf(pdf, {"Changed"});
    // The hash of the new bytes does not match the remembered entry, so the old text is neither
    // returned nor used up, as the next line checks.
    EXPECT_EQ(_extract_text_best_effort(pdf, sha256_hex(irvo::test::read_file(pdf))).first, "Changed");
    EXPECT_TRUE(services::take_remembered_file_text(sha, ".pdf"));

    // A reading that failed is not kept: the ingestion tries again and records its own failure.
    const fs::path bad = save("bad.pdf", "no pdf");
    services::extract_project_file("bad.pdf", "no pdf");
    EXPECT_FALSE(services::take_remembered_file_text(sha256_hex("no pdf"), ".pdf"));
    EXPECT_TRUE(_extract_text_best_effort(bad, sha256_hex("no pdf")).second.contains("poppler_error"));
}

}  // namespace
}  // namespace irvo::knowledge
