/*
 * Tests reading text from PDFs in layers: the scoring functions first, then the text layer, then
 * OCR, and last extract_pdf_text, which picks between the two by mode and score. Most tests write
 * small PDFs into a temporary folder, either with real text or as page images without a text
 * layer. SpyPdftoppm tells whether the page renderer was started, which is how the tests prove
 * that OCR was skipped and not merely unsuccessful. Missing programs are simulated by changing
 * PATH.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "common/process/process.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/pdf_text/uncalled/uncalled.h"
#include "tests/support/cpu_time.h"
#include "tests/support/file_text.h"
#include "tests/support/pdf_fixtures.h"
#include "tests/support/repeat.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::services {
namespace {

namespace fs = std::filesystem;

// Words that OCR reads back without doubt, one per page.
const std::vector<std::string> kPageWords = {"ALPHA", "BRAVO", "CHARLIE", "DELTA",   "ECHO", "FOXTROT",
                                             "GOLF",  "HOTEL", "INDIA",   "JULIETT", "KILO", "LIMA"};

std::string page_text(const std::string& word) {
    return "This scanned page is called " + word + ".\nIt holds a few plain sentences of ordinary English text.";
}

// N words of three or more letters, with no digits and no PDF syntax.
std::string words(int count) {
    // Each tenth word ends its line, so words(20) gives two lines of ten words. A line has 9 * 6 +
    // 7 = 61 bytes.
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += i % 10 == 9 ? "words.\n" : "words ";
    }
    return text;
}

using irvo::test::SpyPdftoppm;

// The lambda is needed because pdf_text_layer also takes limits, and a default argument is not
// carried along when a function is stored as a callable.
const PdfTextFn kTextLayer = [](const fs::path& pdf) { return pdf_text_layer(pdf); };

TEST(TextScores, FollowTheirDefinitions) {
    // The empty text scores 0 by rule, although it contains neither digits nor PDF syntax to be
    // marked down for.
    EXPECT_EQ(quality_score(""), 0.0);
    // The parts are 0.45 for the printable share, 0.35 times the words over 300, 0.1 for the
    // absence of digits and 0.1 for the absence of PDF internals. One word therefore adds 0.35 /
    // 300.
    EXPECT_NEAR(quality_score("abc"), 0.45 + 0.35 / 300 + 0.1 + 0.1, 1e-12);
    // Digits alone keep 0.45 for being printable and 0.1 for holding no internals; the word part
    // and the digit part are both zero.
    EXPECT_NEAR(quality_score("12345"), 0.55, 1e-12);
    // Three words add 0.0035, which would make 0.6535; the three hits on PDF internals take off
    // 0.015.
    EXPECT_NEAR(quality_score("obj stream endobj"), 0.6385, 1e-12);
    // With 300 words the word part reaches its full 0.35, and the four parts sum to 1.
    EXPECT_NEAR(quality_score(words(300)), 1.0, 1e-12);
    // Control characters lower the printable share; sanitising removes them.
    EXPECT_NEAR(quality_score(std::string("ab\x01\x02", 4)), 0.45 * 0.5 + 0.2, 1e-12);

    // The "obj" inside "endobj" is not counted a second time, which would make four.
    EXPECT_EQ(internals_hit_count("obj stream endobj"), 3U);
    // Whole words count, so "Objects" and "streamed" are ordinary text.
    EXPECT_EQ(internals_hit_count("Objects streamed"), 0U);
    // Case does not matter, and the cross-reference entry "0000012345 00000 n" counts as a single
    // hit after the four names.
    EXPECT_EQ(internals_hit_count("XREF Trailer /FlateDecode /Type3 0000012345 00000 n"), 5U);
    EXPECT_EQ(internals_hit_count(""), 0U);

    // "de" is too short to count. The digit splits "fghij1klm" into two words, which together with
    // "abc" and "Objects" makes four.
    EXPECT_EQ(word_count("abc de fghij1klm Objects"), 4U);
    EXPECT_EQ(word_count(""), 0U);
    // An empty text gets the worst ratio, not a division by zero.
    EXPECT_EQ(digit_ratio(""), 1.0);
    EXPECT_DOUBLE_EQ(digit_ratio("ab12"), 0.5);
    // The ratio counts characters, not bytes: these are four characters in six bytes, two of them
    // digits.
    EXPECT_DOUBLE_EQ(digit_ratio("\xd9\xa1\xc2\xb2xy"), 0.5);  // Arabic-Indic one and superscript two
}

TEST(TextScores, SanitizeKeepsLineFeedsTabsAndEverythingFromTheSpaceUp) {
    EXPECT_EQ(sanitize_text(""), "");
    // Carriage return, form feed, NUL and escape go, while the delete character \x7f stays. The
    // length of 11 carries the text past its NUL. The expected literal is split because "\x7fd"
    // would be read as one longer hex escape.
    EXPECT_EQ(sanitize_text(std::string("a\r\nb\tc\f\x7f\0d\x1b", 11)),
              "a\nb\tc\x7f"
              "d");
    // Bytes that are not UTF-8 never reach a database or JSON text.
    EXPECT_EQ(sanitize_text("ok\xff\xfe end"), "ok\xef\xbf\xbd\xef\xbf\xbd end");
}

TEST(TextScores, TheScoreIsLinearInTheTextsLength) {
    const auto text_of_size = [](std::size_t bytes) {
        return irvo::test::repeat_to_size(
            "A plain sentence of words, 12345 numbers and endobj stream xref now and then.\n", bytes);
    };
    // Four times the text; a quadratic score would take sixteen times as long.
    const irvo::test::Growth growth = irvo::test::growth_on_quadrupling(
        text_of_size, [](const std::string& text) { EXPECT_GT(quality_score(text), 0.0); }, 1'000'000);
    // Linear work would give a ratio near 4 and quadratic work one near 16, so 10 separates them
    // and leaves room for noisy timing.
    EXPECT_LT(growth.ratio, 10.0) << growth;
}

TEST(PdfTextLayer, ReadsEveryPageInOrderSeparatedByFormFeeds) {
    ASSERT_TRUE(pdf_text_layer_available()) << pdf_text_layer_program();
    irvo::test::TempFolder folder;
    const fs::path pdf = folder.path() / "three.pdf";
    irvo::test::write_text_pdf(pdf, {"First page text", "Second page: caf\xc3\xa9", "Third page"});
    const std::string text = pdf_text_layer(pdf);
    const std::vector<std::string_view> pages = split_on(text, "\f");
    // Exactly three pieces also means that no form feed follows the last page, since that would
    // add an empty fourth.
    ASSERT_EQ(pages.size(), 3U) << text;
    EXPECT_EQ(trim(pages[0]), "First page text");
    EXPECT_EQ(trim(pages[1]), "Second page: caf\xc3\xa9");
    EXPECT_EQ(trim(pages[2]), "Third page");
}

TEST(PdfTextLayer, FailsCleanlyOnDamagedFilesAndUnderItsLimits) {
    irvo::test::TempFolder folder;
    const fs::path damaged = folder.path() / "damaged.pdf";
    irvo::test::write_file(damaged, irvo::test::damaged_pdf_bytes());
    const fs::path not_pdf = folder.path() / "not.pdf";
    irvo::test::write_file(not_pdf, "plain words, no PDF at all");
    // Both outcomes are allowed for these inputs, text or a PdfTextError. The test fails on a
    // crash, on another kind of exception or on text that is not valid UTF-8. The folder itself
    // stands in for a path that is no file.
    for (const fs::path& path : {damaged, not_pdf, folder.path() / "missing.pdf", folder.path()}) {
        try {
            const std::string text = pdf_text_layer(path);
            // poppler may repair what it can; whatever comes back is text, never a crash.
            EXPECT_TRUE(is_valid_utf8(text)) << path;
        } catch (const PdfTextError& error) {
            EXPECT_FALSE(std::string(error.what()).empty());
        }
    }
    // Plain words leave nothing to repair, so here the error is required.
    EXPECT_THROW(pdf_text_layer(not_pdf), PdfTextError);

    const fs::path pdf = folder.path() / "good.pdf";
    irvo::test::write_text_pdf(pdf, {words(200)});
    // The memory limit holds for the child: with 16 MB it cannot even load its libraries.
    PdfTextLayerLimits tiny;
    tiny.memory_limit_bytes = 16 * 1024 * 1024;
    EXPECT_THROW(pdf_text_layer(pdf, tiny), PdfTextError);
    // The text is cut to its cap at a character boundary.
    PdfTextLayerLimits capped;
    capped.max_text_bytes = 100;
    // The PDF holds over 1200 bytes of ASCII text. Each byte is a whole character there, so the
    // cut falls on exactly 100; a longer character across the cap could make it shorter.
    EXPECT_EQ(pdf_text_layer(pdf, capped).size(), 100U);
}

TEST(Ocr, ReadsATwelvePageScanInPageOrder) {
    irvo::test::TempFolder folder;
    irvo::test::TempFolder temporary;
    irvo::test::ScopedEnv env;
    // Temporary files go to a folder of their own, so anything left behind can be seen at the end.
    env.set("TMPDIR", temporary.path().string());
    const fs::path pdf = folder.path() / "scan.pdf";
    std::vector<std::string> pages;
    for (const std::string& word : kPageWords) {
        pages.push_back(page_text(word));
    }
    irvo::test::write_scanned_pdf(pdf, pages);
    // Makes sure of the fixture first: if the scan carried text, finding the words would prove
    // nothing about OCR.
    ASSERT_EQ(pdf_text_layer(pdf).find_first_not_of("\f\n "), std::string::npos) << "the scan has a text layer";

    // pdftoppm names these images page-01.png ... page-12.png.
    const std::string text = ocr_pdf_to_text(pdf);
    // Twelve pages are needed to test the order: names sorted as text without padding would put
    // page 10 before page 2, and JULIETT would then appear ahead of BRAVO.
    std::size_t previous = 0;
    for (const std::string& word : kPageWords) {
        const std::size_t at = text.find(word);
        ASSERT_NE(at, std::string::npos) << word << " in " << text;
        EXPECT_GE(at, previous) << word;
        previous = at;
    }
    // Only the pages asked for are read.
    const std::string first_two = ocr_pdf_to_text(pdf, 2);
    // BRAVO is on page 2 and CHARLIE on page 3, so a limit of 2 includes the second page and stops
    // there.
    EXPECT_NE(first_two.find("BRAVO"), std::string::npos);
    EXPECT_EQ(first_two.find("CHARLIE"), std::string::npos);
    // Zero pages is a valid request with an empty answer, not an error.
    EXPECT_EQ(ocr_pdf_to_text(pdf, 0), "");
    // Every temporary folder is gone.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST(Ocr, FailsWhenAProgramIsMissingOrTheFileIsNoPdf) {
    irvo::test::TempFolder folder;
    const fs::path not_pdf = folder.path() / "not.pdf";
    irvo::test::write_file(not_pdf, "no PDF");
    // Runs while PATH is still intact, so the error comes from the file and not from a missing
    // program.
    EXPECT_THROW(ocr_pdf_to_text(not_pdf), OcrError);

    const fs::path pdf = folder.path() / "scan.pdf";
    irvo::test::write_scanned_pdf(pdf, {page_text("ALPHA")});
    irvo::test::ScopedEnv env;
    // The folder holds nothing but the two PDF files, so no pdftoppm can be found.
    env.set("PATH", folder.path().string());
    try {
        ocr_pdf_to_text(pdf);
        ADD_FAILURE() << "no pdftoppm on PATH, yet OCR ran";
    } catch (const OcrError& error) {
        // The exact text matters because it tells a missing program apart from a file that cannot
        // be read.
        EXPECT_EQ(std::string(error.what()), "pdftoppm not installed");
    }
}

TEST(ExtractPdfText, FastModeNeverStartsTheRenderer) {
    irvo::test::TempFolder folder;
    const fs::path scan = folder.path() / "scan.pdf";
    irvo::test::write_scanned_pdf(scan, {page_text("ALPHA")});
    SpyPdftoppm spy;
    // Whatever is not "heavy" behaves as fast, including the empty mode and "heavyish", which
    // merely begins the same way. The scan has no text layer, so the answer is empty even though
    // OCR could have read it.
    for (const char* mode : {"fast", "max", "video", "", "heavyish"}) {
        const auto [text, meta] = extract_pdf_text(scan, mode, kTextLayer);
        EXPECT_EQ(text, "") << mode;
        EXPECT_EQ(meta["method"], "none");
        EXPECT_EQ(meta["ocr_quality"], 0.0);
    }
    // With no mode given the record names the one that was used.
    EXPECT_EQ(extract_pdf_text(scan, std::nullopt, kTextLayer).second["mode_tag"], "fast");
    EXPECT_FALSE(spy.started());
}

TEST(ExtractPdfText, HeavyModeReadsAScanByOcr) {
    irvo::test::TempFolder folder;
    const fs::path scan = folder.path() / "scan.pdf";
    irvo::test::write_scanned_pdf(scan, {page_text("ALPHA")});
    // Blanks around the mode and its letter case are ignored, and mode_tag holds the cleaned form.
    const auto [text, meta] = extract_pdf_text(scan, "  HeAvY ", kTextLayer);
    EXPECT_NE(text.find("ALPHA"), std::string::npos) << text;
    EXPECT_EQ(meta["method"], "ocr");
    EXPECT_EQ(meta["mode_tag"], "heavy");
    EXPECT_EQ(meta["pdfminer_quality"], 0.0);
    EXPECT_GT(meta["ocr_quality"].get<double>(), 0.5);
    // chars counts code points, so it can be smaller than the text's size in bytes.
    EXPECT_EQ(meta["chars"], cp_length(text));
    EXPECT_EQ(meta["word_count"], word_count(text));
    EXPECT_EQ(text.find('\f'), std::string::npos);
    // The record's keys, in this order.
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this also depends on Json keeping keys in the
    // order they were added.
    for (const auto& item : meta.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"method", "pdfminer_quality", "ocr_quality", "internals_hits",
                                              "word_count", "chars", "mode_tag"}));
}

TEST(ExtractPdfText, HeavyModeKeepsAGoodTextLayerAndOcrOnlyWhenItIsPoor) {
    irvo::test::TempFolder folder;
    const fs::path good = folder.path() / "good.pdf";
    irvo::test::write_text_pdf(good, {words(100)});
    {
        // Each block has a spy of its own, so started() speaks for that block's call alone.
        SpyPdftoppm spy;
        const auto [text, meta] = extract_pdf_text(good, "heavy", kTextLayer);
        EXPECT_EQ(meta["method"], "pdfminer");
        // A hundred words are enough at the default threshold, and they come back complete.
        EXPECT_EQ(word_count(text), 100U);
        EXPECT_FALSE(spy.started());
    }
    {
        // 79 words: OCR runs and its text is taken whenever it is not empty.
        const fs::path short_pdf = folder.path() / "short.pdf";
        irvo::test::write_text_pdf(short_pdf, {words(79)});
        SpyPdftoppm spy;
        const auto [text, meta] = extract_pdf_text(short_pdf, "heavy", kTextLayer);
        EXPECT_TRUE(spy.started());
        EXPECT_EQ(meta["method"], "ocr");
        EXPECT_GT(meta["ocr_quality"].get<double>(), 0.0);
    }
    {
        // A strict threshold makes OCR run; a worse OCR text leaves the layer in place.
        SpyPdftoppm spy;
        // A hundred words score about 0.45 + 0.35 * 100 / 300 + 0.2 = 0.77. That suffices by
        // default, as the first block shows, but lies below the 0.99 given here.
        const auto [text, meta] = extract_pdf_text(good, "heavy", kTextLayer, 36, 200, 0.99);
        EXPECT_TRUE(spy.started());
        // How well OCR reads the page is not fixed, so the test checks the rule and not one
        // outcome: the higher score wins, and a tie goes to OCR.
        EXPECT_EQ(meta["method"],
                  meta["ocr_quality"].get<double>() >= meta["pdfminer_quality"].get<double>() ? "ocr" : "pdfminer");
    }
}

TEST(ExtractPdfText, NeverFailsForThePdfsSake) {
    irvo::test::TempFolder folder;
    const fs::path damaged = folder.path() / "damaged.pdf";
    irvo::test::write_file(damaged, irvo::test::damaged_pdf_bytes());
    // Stands for a text layer that fails with an error of a type the extraction does not know.
    const PdfTextFn throwing = [](const fs::path&) -> std::string { throw std::runtime_error("broken"); };
    // The last entry is an empty callable, and calling it throws std::bad_function_call. All three
    // must end in a normal answer.
    for (const PdfTextFn& layer : {kTextLayer, throwing, PdfTextFn()}) {
        const auto [text, meta] = extract_pdf_text(damaged, "heavy", layer);
        EXPECT_EQ(meta["mode_tag"], "heavy");
        // Nothing can be rendered from the damaged file, so "ocr" is not among the possible
        // methods.
        EXPECT_EQ(meta["method"], text.empty() ? "none" : "pdfminer");
    }

    // Without pdftoppm the text layer stands and OCR counts as not run.
    const fs::path short_pdf = folder.path() / "short.pdf";
    irvo::test::write_text_pdf(short_pdf, {"Only a few words here"});
    irvo::test::ScopedEnv env;
    // pdftoppm cannot be found in this folder. The text layer must still work, so it may not
    // depend on finding its program through PATH.
    env.set("PATH", folder.path().string());
    const auto [text, meta] = extract_pdf_text(short_pdf, "heavy", kTextLayer);
    EXPECT_EQ(trim(text), "Only a few words here");
    EXPECT_EQ(meta["method"], "pdfminer");
    // OCR that could not run scores 0, the same as in fast mode, and the few words of the layer
    // are kept although they are below the threshold.
    EXPECT_EQ(meta["ocr_quality"], 0.0);
}

}  // namespace
}  // namespace irvo::services
