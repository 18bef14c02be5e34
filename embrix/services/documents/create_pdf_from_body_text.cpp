/*
 * Writes plain text with a few Markdown-like line marks as a PDF in the generated-documents
 * folder. lay_out_body_text splits the text into blocks at blank lines and classes each line on
 * its own by its first characters; create_pdf_from_body_text renders the resulting story and saves
 * it. The only state carried between lines is whether the first title has been seen.
 */
#include "common/log.h"
#include "common/files/files.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"
#include "embrix/services/documents/documents_internal.h"
#include "embrix/services/pdf/pdf_writer.h"
#include "embrix/services/documents/documents.h"

namespace irvo::services {
namespace {

using pdf::Colour;
using pdf::kInch;

pdf::TextStyle title_style() {
    return {.bold = true,
            .size = 26,
            .leading = 32,
            .space_before = 0,
            .space_after = 6,
            .align = pdf::Align::centre,
            .colour = Colour::hex("#1a1a1a")};
}
pdf::TextStyle heading_style() {
    return {.bold = true,
            .size = 18,
            .leading = 22,
            .space_before = 24,
            .space_after = 8,
            .colour = Colour::hex("#2a2a2a")};
}
pdf::TextStyle subheading_style() {
    return {.bold = true,
            .size = 14,
            .leading = 18,
            .space_before = 16,
            .space_after = 6,
            .colour = Colour::hex("#3a3a3a")};
}
// Body text keeps the standard body style's space of 6 points before each paragraph.
pdf::TextStyle body_style() {
    return {.size = 11, .leading = 16, .space_before = 6, .space_after = 10, .colour = Colour::hex("#2a2a2a")};
}
// Built on the body style, so a change of font size or colour there reaches lists too; only the
// space after and the indent differ.
pdf::TextStyle list_item_style() {
    pdf::TextStyle style = body_style();
    style.space_after = 4;
    style.left_indent = 20;
    return style;
}

// The false marks the text as plain, so it needs no escaping, and inline marks such as "**" are
// shown as typed.
pdf::Paragraph paragraph(pdf::TextStyle style, std::string text) {
    return pdf::Paragraph{style, std::move(text), false, {}};
}

// A line of one digit followed by "." or ")" and more text.
bool is_numbered_item(std::string_view line) {
    // With at least three characters, reading line[pos] after the first one stays inside the text.
    if (cp_length(line) <= 2) {
        return false;
    }
    std::size_t pos = 0;
    // Moves pos past the whole digit, however many bytes it takes. "3) Mix" is an item, but in
    // "12. Mix" the next character is "2", so that line becomes body text.
    if (!is_digit(next_code_point(line, pos))) {
        return false;
    }
    return line[pos] == '.' || line[pos] == ')';
}

std::vector<pdf::Flowable> lay_out_body_text(std::string_view body_text) {
    std::vector<pdf::Flowable> story;
    bool first_title = true;
    for (const std::string_view raw_block : split_on(body_text, "\n\n")) {
        // Three line feeds in a row leave one at the start of the next block; trimming removes it,
        // and blocks with nothing else are skipped without adding space.
        const std::string block = trim(raw_block);
        if (block.empty()) {
            continue;
        }
        for (const std::string_view raw_line : split_on(block, "\n")) {
            // Trimming drops indentation, so nested list items land at the same level as their
            // parents. It also means that a mark ending in a space is followed by some text.
            const std::string line = trim(raw_line);
            if (line.empty()) {
                continue;
            }
            if (line == "---" || line == "***" || line == "___") {
                story.emplace_back(pdf::Spacer{0.15 * kInch});
                story.emplace_back(pdf::Rule{0.8, 0.5, Colour::hex("#cccccc"), 0, 0.15 * kInch});
            } else if (line.starts_with("# ")) {
                // The first title, wherever it stands, gets extra space above and a rule below;
                // later ones are set as bare paragraphs.
                if (first_title) {
                    story.emplace_back(pdf::Spacer{0.3 * kInch});
                }
                story.emplace_back(paragraph(title_style(), trim(std::string_view(line).substr(2))));
                if (first_title) {
                    story.emplace_back(pdf::Spacer{0.05 * kInch});
                    story.emplace_back(pdf::Rule{0.6, 1, Colour::hex("#999999"), 0, 0.3 * kInch});
                    first_title = false;
                }
            } else if (line.starts_with("## ")) {
                story.emplace_back(paragraph(heading_style(), trim(std::string_view(line).substr(3))));
            } else if (line.starts_with("### ")) {
                story.emplace_back(paragraph(subheading_style(), trim(std::string_view(line).substr(4))));
            } else if (line.starts_with("- ") || line.starts_with("\u2022 ")) {
                // The bullet character takes several bytes in UTF-8, so its length is measured
                // rather than written as 2.
                const std::size_t marker = line.starts_with("- ") ? 2 : std::string_view("\u2022 ").size();
                story.emplace_back(
                    paragraph(list_item_style(), "\u2022  " + trim(std::string_view(line).substr(marker))));
            } else if (is_numbered_item(line)) {
                story.emplace_back(paragraph(list_item_style(), line));
            } else {
                // Catches everything else, including "#tag" and "-5", whose marks lack the space
                // after them.
                story.emplace_back(paragraph(body_style(), line));
            }
        }
        // Added once per non-blank block, on top of the spacing of its paragraphs, so blocks stand
        // further apart than lines do.
        story.emplace_back(pdf::Spacer{0.1 * kInch});
    }
    return story;
}

}  // namespace

std::filesystem::path create_pdf_from_body_text(std::string_view body_text, std::string_view output_basename) {
    const std::filesystem::path path = generated_output_path(output_basename, ".pdf");
    // The folder has to exist before the write below.
    std::filesystem::create_directories(document_folders().GENERATED_DOCS_DIR);
    const pdf::PageSetup page{.top = 0.75 * kInch, .bottom = 0.75 * kInch, .left = 0.85 * kInch, .right = 0.85 * kInch};
    // Plain text, never markup: "&", "<" and ">" show as they are written.
    write_file_atomically(path, pdf::render_pdf(page, lay_out_body_text(body_text)));
    log_line("[PDF CREATE] output=" + path.string());
    return path;
}

}  // namespace irvo::services
