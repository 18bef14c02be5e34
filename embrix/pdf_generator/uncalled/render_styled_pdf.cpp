/*
 * Turns free-form text with light Markdown into a dated PDF whose colours, word lists and wording
 * come from RendererSettings. render_styled_pdf cleans the content, splits it into lines and picks
 * a title and perhaps a subtitle for the header band. It then hands each non-blank line to
 * BodyWriter, which appends to the same story. BodyWriter remembers an open macro block between
 * lines, so lines must come in order and finish() must follow the last one.
 */
#include <chrono>
#include <span>

#include "common/files/files.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "common/text/contains_any.h"
#include "common/text/english_dates.h"
#include "common/text/iso_time.h"
#include "common/text/white_space.h"
#include "embrix/pdf_generator/uncalled/uncalled.h"
#include "embrix/pdf_generator/uncalled/styled_renderer.h"
#include "embrix/services/pdf/pdf_writer.h"
#include "embrix/services/documents/documents.h"

namespace irvo::pdf_generator {
namespace {

using pdf::Colour;
using pdf::kInch;

constexpr double kBandWidth = 7 * kInch;

const Colour kWhite = Colour::hex("#ffffff");

// Standard styles the renderer's styles derive from: normal text 10/12, the title 18/22 centred,
// the second-level heading 14/18 with 12 before and 6 after.
pdf::TextStyle normal(double size, double leading = 12) {
    return pdf::TextStyle{.size = size, .leading = leading};
}

pdf::TextStyle band_title_style() {
    return {.bold = true, .size = 24, .leading = 22, .space_after = 4, .align = pdf::Align::centre, .colour = kWhite};
}
pdf::TextStyle band_subtitle_style() {
    pdf::TextStyle style = normal(12);
    style.align = pdf::Align::centre;
    style.colour = kWhite;
    return style;
}
pdf::TextStyle section_heading_style(const Colour& accent) {
    return {.bold = true, .size = 14, .leading = 18, .space_before = 16, .space_after = 8, .colour = accent};
}
pdf::TextStyle body_style() {
    pdf::TextStyle style = normal(11, 15);
    style.space_after = 4;
    return style;
}
pdf::TextStyle bullet_style() {
    pdf::TextStyle style = normal(11, 15);
    style.space_after = 3;
    style.left_indent = 15;
    return style;
}
pdf::TextStyle macro_style() {
    pdf::TextStyle style = normal(12);
    style.align = pdf::Align::centre;
    style.colour = Colour::hex("#059669");
    return style;
}
pdf::TextStyle footer_style() {
    pdf::TextStyle style = normal(9);
    style.align = pdf::Align::centre;
    style.colour = Colour::hex("#9ca3af");
    return style;
}

// The third value marks the text as markup, so callers must pass text that is already escaped.
pdf::Paragraph markup(pdf::TextStyle style, std::string text) {
    return pdf::Paragraph{style, std::move(text), true, {}};
}

// Expects text that is already lower-cased; it does no folding of its own.
bool contains_phrase(std::string_view lower_text, const std::vector<std::string_view>& phrases) {
    return contains_any(lower_text, std::span<const std::string_view>(phrases));
}

// Drops a leading run of "#" and the white space after it.
std::string without_hashes(std::string_view text) {
    static const Regex kLeadingHashes(R"(^#+\s*)");
    return kLeadingHashes.replace_all(text, "", 1);
}

std::string remove_asterisks(std::string_view text) {
    std::string kept;
    for (const char c : text) {
        if (c != '*') {
            kept += c;
        }
    }
    return kept;
}

// "**x**" as bold, then "*x*" as italic. Applied to escaped markup, or to plain text to measure
// what the line would hold.
std::string convert_emphasis(std::string_view text) {
    static const Regex kBold(R"(\*\*([^*]+)\*\*)");
    static const Regex kItalic(R"(\*([^*]+)\*)");
    // Bold has to go first: the italic pattern would otherwise match the inner "*x*" of "**x**"
    // and leave a stray asterisk on either side.
    return kItalic.replace_all(kBold.replace_all(text, R"(<b>\1</b>)"), R"(<i>\1</i>)");
}

// Takes the first line that is free of skip phrases and looks like a title, either by its marks or
// by its length. If no line qualifies, the default title goes through the same clean-up.
std::string find_title(const std::vector<std::string>& lines, const RendererSettings& settings) {
    for (const std::string& raw : lines) {
        const std::string line = trim(raw);
        if (line.empty() || contains_phrase(to_lower(line), settings.title_skip_phrases)) {
            continue;
        }
        const std::size_t length = cp_length(line);
        // Marks allow a short title and up to 79 characters: "# Soup" passes here, while a bare
        // "Soup" fails the plain test, which needs 11 to 59.
        const bool marked = length < 80 && (line.find("**") != std::string::npos || line.starts_with('#'));
        // "**Lentil Soup**" is refused here for its leading asterisk but has already passed as
        // marked.
        const bool plain =
            length > 10 && length < 60 && !line.ends_with('?') && !line.starts_with('-') && !line.starts_with('*');
        if (marked || plain) {
            // Hashes go before asterisks, so "# **Soup**" becomes "**Soup**" and then "Soup".
            return trim(remove_asterisks(without_hashes(line)));
        }
    }
    return trim(remove_asterisks(without_hashes(settings.default_title)));
}

std::optional<std::string> find_subtitle(const std::vector<std::string>& lines, const RendererSettings& settings) {
    // Blank lines count towards the ten, since the lines come straight from the split.
    for (std::size_t i = 0; i < lines.size() && i < 10; ++i) {
        if (contains_phrase(to_lower(lines[i]), settings.subtitle_words)) {
            return trim(remove_asterisks(lines[i]));
        }
    }
    return std::nullopt;
}

// "[^\w\s-]" removed, the first 50 characters, trimmed, spaces as "_".
std::string safe_title(std::string_view title) {
    std::string kept;
    for (std::size_t pos = 0; pos < title.size();) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(title, pos);
        if (is_alnum(cp) || cp == U'_' || cp == U'-' || is_space(cp)) {
            // Copies the original bytes of a kept character, so accented letters survive as they
            // were. "Mom's Soup: Easy" ends up as "Moms_Soup_Easy".
            kept.append(title.substr(start, pos - start));
        }
    }
    // Trimmed after the cut, because the 50th character may be a space that would become a
    // trailing "_".
    std::string safe = trim(cp_prefix(kept, 50));
    for (char& c : safe) {
        if (c == ' ') {
            c = '_';
        }
    }
    return safe;
}

// Sorts body lines into headings, macro items, bullets, steps and plain paragraphs. The tests in
// line() run in a fixed order and the first that returns wins, so moving one changes how lines are
// classed. It keeps references to the settings and the story, and both must outlive it.
class BodyWriter {
public:
    BodyWriter(const RendererSettings& settings, std::string title, std::vector<pdf::Flowable>& story)
        : settings_(settings),
          accent_(Colour::hex(settings.accent_colour)),
          title_lower_(to_lower(title)),
          story_(story) {}

    // Expects a trimmed, non-empty line: the prefix and suffix tests look at the very first and
    // last characters.
    void line(const std::string& line) {
        const std::string lower = to_lower(line);
        if (contains_phrase(lower, settings_.body_skip_phrases)) {
            return;
        }
        // The title already stands in the band, so a short line repeating it is dropped. A line of
        // 100 characters or more is kept as prose that merely mentions it.
        if (lower.find(title_lower_) != std::string::npos && cp_length(line) < 100) {
            return;
        }
        if (line.starts_with("![") || line.starts_with("*(") || line == "---" || line == "```") {
            return;
        }
        // A short line ending in a colon counts as a heading even without hashes: "Ingredients:"
        // becomes "INGREDIENTS".
        if (line.starts_with("##") || (line.ends_with(':') && cp_length(line) < 40 && !line.starts_with('-'))) {
            // Asterisks must go before the colon: "## **Steps:**" becomes "Steps:" and then
            // "Steps", whereas the closing asterisks would otherwise hide the colon.
            const std::string heading = trim(rtrim_chars(remove_asterisks(without_hashes(line)), ":"));
            if (!heading.empty()) {
                // Upper-casing comes before escaping, or the entity for "&" would itself be turned
                // into capitals and no longer be the same entity.
                story_.emplace_back(markup(section_heading_style(accent_), escape_markup(to_upper(heading))));
            }
            return;
        }
        if (settings_.macro_block) {
            if (macro_open_ && line.starts_with('*')) {
                // Removes only the first asterisk and the dashes and spaces after it;
                // flush_macros() drops any others.
                macro_items_.push_back(ltrim_chars(trim(std::string_view(line).substr(1)), "- "));
                return;
            }
            // The first other line to get this far closes a block that has items, then goes on to
            // be classed itself. A block still without items stays open.
            if (macro_open_ && !macro_items_.empty()) {
                flush_macros();
                story_.emplace_back(pdf::Spacer{10});
                macro_open_ = false;
            }
            if (lower.find("macro") != std::string::npos ||
                (lower.find("calorie") != std::string::npos && lower.find("protein") != std::string::npos)) {
                // The line that opens the block is not consumed; it falls through and is written
                // like any other.
                macro_open_ = true;
            }
        }
        if (line.starts_with("* ") || line.starts_with("- ")) {
            const std::string text = trim(std::string_view(line).substr(2));
            // Escaping precedes emphasis so that the tags added by convert_emphasis stay live. The
            // bullet's own asterisk is already cut off and cannot pair with one in the text.
            story_.emplace_back(markup(bullet_style(), "\u2022 " + convert_emphasis(escape_markup(text))));
            return;
        }
        // Steps skip the length test below, so "2. Go", at five characters, is still written.
        static const Regex kNumberedStep(R"(^\d+\.)");
        if (kNumberedStep.match(line)) {
            story_.emplace_back(markup(body_style(), convert_emphasis(escape_markup(line))));
            return;
        }
        const std::string shown = without_hashes(convert_emphasis(line));
        // Length is taken from the unescaped form, since entities would inflate it: "a & b" has 5
        // characters and is dropped, though it would have 9 once escaped.
        if (!trim(shown).empty() && cp_length(shown) > 5) {
            story_.emplace_back(markup(body_style(), without_hashes(convert_emphasis(escape_markup(line)))));
        }
    }

    // Writes what the macro block still holds (after the last line, without the space).
    void finish() { flush_macros(); }

private:
    // Joins the items into one bold line, such as "Protein: 30 g | Fat: 10 g". The list is cleared
    // afterwards so that finish() cannot write the same items again.
    void flush_macros() {
        if (macro_items_.empty()) {
            return;
        }
        std::string joined;
        for (const std::string& item : macro_items_) {
            joined += (joined.empty() ? "" : " | ") + item;
        }
        story_.emplace_back(markup(macro_style(), "<b>" + escape_markup(remove_asterisks(joined)) + "</b>"));
        macro_items_.clear();
    }

    const RendererSettings& settings_;
    Colour accent_;
    // Lower-cased once here, to be compared with every lower-cased line.
    std::string title_lower_;
    std::vector<pdf::Flowable>& story_;
    bool macro_open_ = false;
    // Holds plain, unescaped text; escaping happens when the items are joined.
    std::vector<std::string> macro_items_;
};

// Returns at least one line, even for empty text, and keeps blank ones: "a\n\nb" gives "a", "" and
// "b". A carriage return stays at the end of its line until the caller trims it.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
        lines.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace

Json render_styled_pdf(const RendererSettings& settings, std::string_view content,
                       const std::optional<std::string>& extra_header_row) {
    // weakly_canonical accepts a path whose last parts do not exist yet, so it can run before the
    // folder is created.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(std::filesystem::absolute(services::document_folders().GENERATED_DOCS_DIR));
    std::filesystem::create_directories(folder);

    const std::vector<std::string> lines = split_lines(clean_content_for_pdf(content));
    const std::string title = find_title(lines, settings);
    const std::optional<std::string> subtitle = find_subtitle(lines, settings);

    std::vector<pdf::Flowable> story;
    const pdf::Band band{.width = kBandWidth,
                         .background = Colour::hex(settings.accent_colour),
                         .pad_top = 15,
                         .pad_bottom = 15,
                         .pad_left = 10,
                         .pad_right = 10};
    story.emplace_back(pdf::Paragraph{band_title_style(), escape_markup(title), true, band});
    // A missing row is skipped outright and leaves no empty strip in the band.
    for (const std::optional<std::string>& row : {subtitle, extra_header_row}) {
        if (row) {
            story.emplace_back(pdf::Paragraph{band_subtitle_style(), escape_markup(*row), true, band});
        }
    }
    story.emplace_back(pdf::Spacer{15});

    BodyWriter body(settings, title, story);
    for (const std::string& raw : lines) {
        const std::string line = trim(raw);
        if (!line.empty()) {
            body.line(line);
        }
    }
    body.finish();

    const auto now = std::chrono::system_clock::now();
    // One reading of the clock serves both the footer and the file name, so their dates agree even
    // around midnight.
    const std::tm local = local_tm(now);
    story.emplace_back(pdf::Spacer{25});
    story.emplace_back(pdf::Rule{1, 1, Colour::hex("#e5e7eb"), 0, 0});
    story.emplace_back(pdf::Spacer{8});
    story.emplace_back(markup(footer_style(), escape_markup(settings.footer_text + format_time("%B %d, %Y", local))));

    const std::string filename =
        settings.file_prefix + safe_title(title) + "_" + format_time("%Y%m%d_%H%M%S", local) + ".pdf";
    const std::filesystem::path path = folder / filename;
    const pdf::PageSetup page{.top = 0.5 * kInch, .bottom = 0.5 * kInch, .left = 0.6 * kInch, .right = 0.6 * kInch};
    // The PDF is rendered in full before the write begins, so a layout error leaves no file
    // behind.
    write_file_atomically(path, pdf::render_pdf(page, story));
    return Json{{"ok", true}, {"path", path.string()}, {"filename", filename}, {"url", "/static/" + filename}};
}

}  // namespace irvo::pdf_generator
