/*
 * Renders stories of paragraphs to PDF and reads the text back with pdf_text, so the checks see
 * what the finished file holds. The tests that need a story on disk go through write_pdf, which
 * uses the default page setup and puts the file in generated_dir(); the broken markup and the
 * timing call render_pdf directly and keep no file. Files are told apart by name alone, so each
 * test, and each thread within one, picks its own.
 */
#include <gtest/gtest.h>

#include <cctype>

#include "common/text/white_space.h"
#include "embrix/pdf_generator/uncalled/uncalled.h"
#include "embrix/services/pdf/pdf_writer.h"
#include "tests/services/document_fixtures.h"
#include "tests/support/cpu_time.h"
#include "tests/support/repeat.h"
#include "tests/support/run_together.h"

namespace irvo::documents_test {
namespace {

using pdf::Paragraph;

fs::path write_pdf(const std::string& name, const std::vector<pdf::Flowable>& story) {
    const fs::path path = generated_dir() / name;
    irvo::write_file_atomically(path, pdf::render_pdf(pdf::PageSetup{}, story));
    return path;
}

TEST(PdfWriter, MarkupIsParsedAndBrokenMarkupFails) {
    // The true after the text turns markup parsing on. escape_markup is applied to the last piece
    // alone, so its <b>& comes back as plain characters while the tags before it become styling.
    const fs::path path = write_pdf(
        "markup.pdf",
        {Paragraph{{}, "<b>bold</b> and <i>italic</i> &amp; " + pdf_generator::escape_markup("<b>&"), true, {}}});
    EXPECT_EQ(trim(pdf_text(path)), "bold and italic & <b>&");
    // An unclosed tag, a bare ampersand, a size that is no number and an unknown tag: each must
    // throw instead of being printed as it stands.
    for (const std::string broken : {"<b>open", "a & b", "<span size='x'>y</span>", "<unknown>z</unknown>"}) {
        EXPECT_THROW(pdf::render_pdf({}, {Paragraph{{}, broken, true, {}}}), pdf::PdfError) << broken;
    }
}

TEST(PdfWriter, TextThatIsNotCleanUtf8StillRenders) {
    // The NUL is appended as a char because a string built from a literal would end at it.
    const fs::path path = write_pdf(
        "unclean.pdf", {Paragraph{{}, std::string("bad \xFF byte, nul ") + '\0' + "and bell\x07.", false, {}}});
    EXPECT_EQ(trim(pdf_text(path)), "bad \uFFFD byte, nul and bell.");
}

TEST(PdfWriter, NoncharactersAreLeftOut) {
    // U+FFFE, U+FFFF, U+FDD0 and U+10FFFF: cairo refuses a whole text holding one of them.
    const std::string text = "a\uFFFEb\uFFFFc \uFDD0d\U0010FFFF \uFFFD\uFDEFe.";
    // U+FFFD stays, being an ordinary character, while U+FDEF goes as the last of the range that
    // starts at U+FDD0.
    const std::string kept = "abc d \uFFFDe.";
    EXPECT_EQ(trim(pdf_text(write_pdf("plain-nonchar.pdf", {Paragraph{{}, text, false, {}}}))), kept);
    EXPECT_EQ(trim(pdf_text(write_pdf("markup-nonchar.pdf", {Paragraph{{}, "<b>" + text + "</b>", true, {}}}))), kept);
    const fs::path lines = generated_dir() / "lines-nonchar.pdf";
    irvo::write_file_atomically(lines, pdf::render_pdf_lines({text}));
    EXPECT_EQ(trim(pdf_text(lines)), kept);
}

TEST(PdfWriter, BandedRowsAndParagraphsSplitAcrossPages) {
    const pdf::Band band{.width = 400,
                         .background = pdf::Colour::hex("#2563eb"),
                         .pad_top = 15,
                         .pad_bottom = 15,
                         .pad_left = 10,
                         .pad_right = 10};
    std::string words;
    for (int i = 0; i < 3000; ++i) {
        words += "w" + std::to_string(i) + " ";
    }
    const fs::path path = write_pdf("split.pdf", {Paragraph{{.size = 12, .leading = 14}, words, false, band},
                                                  Paragraph{{.size = 10, .leading = 12}, words, false, {}}});
    // Two paragraphs on four or more pages means that at least one of them crossed a page break.
    EXPECT_GE(std::stoi(pdf_info(path, "Pages")), 4);
    const std::string text = pdf_text(path);
    std::size_t at = 0;
    for (int copy = 0; copy < 2; ++copy) {
        for (int i = 0; i < 3000; i += 100) {
            const std::string word = "w" + std::to_string(i);
            do {
                // The position carries on through both copies, so the words must come in order,
                // first paragraph before second. A match followed by a digit is skipped: a lost
                // w100 must not be excused by w1000.
                at = text.find(word, at == 0 ? 0 : at + 1);
            } while (at != std::string::npos && std::isdigit(static_cast<unsigned char>(text[at + word.size()])));
            ASSERT_NE(at, std::string::npos) << copy << " " << i;
        }
    }
}

TEST(PdfWriter, SeveralThreadsRenderAtOnce) {
    // An empty string per thread means success. The odd and even threads differ in weight and all
    // differ in size, so fonts are set up differently at the same time.
    const std::vector<std::string> failures = irvo::test::run_together(6, [](int i) {
        const fs::path path =
            write_pdf("thread" + std::to_string(i) + ".pdf",
                      {Paragraph{{.bold = i % 2 == 0, .size = 10.0 + i}, "thread " + std::to_string(i), false, {}}});
        if (trim(pdf_text(path)) != "thread " + std::to_string(i)) {
            throw std::runtime_error("wrong text in " + path.string());
        }
    });
    EXPECT_EQ(failures, std::vector<std::string>(6));
}

TEST(PdfWriter, LayoutTimeGrowsLinearlyWithTheText) {
    const auto story_of = [](std::size_t lines, bool one_paragraph) {
        std::vector<pdf::Flowable> story;
        std::string all;
        for (std::size_t i = 0; i < lines; ++i) {
            const std::string line = "Line " + std::to_string(i) + " " + irvo::test::repeat("with some words ", 6);
            if (one_paragraph) {
                all += line;
            } else {
                story.emplace_back(Paragraph{{.size = 11, .leading = 16, .space_after = 10}, line, false, {}});
            }
        }
        if (one_paragraph) {
            story.emplace_back(Paragraph{{.size = 11, .leading = 16}, all, false, {}});
        }
        return story;
    };
    // Four times the text; a layout that is quadratic in the text would take sixteen times as long.
    for (const bool one_paragraph : {false, true}) {
        const irvo::test::Growth growth = irvo::test::growth_on_quadrupling(
            [&](std::size_t lines) { return story_of(lines, one_paragraph); },
            [](const std::vector<pdf::Flowable>& story) { pdf::render_pdf({}, story); }, 400);
        // Linear growth gives about 4 and quadratic about 16, so 10 leaves room for timing noise
        // on both sides.
        EXPECT_LT(growth.ratio, 10.0) << (one_paragraph ? "one paragraph: " : "many paragraphs: ") << growth;
    }
}

}  // namespace
}  // namespace irvo::documents_test
