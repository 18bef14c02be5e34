#pragma once

// The PDF writer: paragraphs, spacers, rules and banded rows laid out top to bottom on pages,
// split across pages where they do not fit, drawn with cairo and pango.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace irvo::pdf {

// Markup that cannot be parsed, or a failure of the drawing library.
class PdfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Colour {
    double red = 0;
    double green = 0;
    double blue = 0;

    // "#rrggbb". Throws std::invalid_argument for another form.
    static Colour hex(std::string_view text);
};

inline constexpr double kInch = 72.0;  // points

enum class Align { left, centre };

// Sizes in points. `leading` is the distance from one line's top to the next's. `space_before`
// is not applied at the top of a page.
struct TextStyle {
    bool bold = false;
    double size = 10;
    double leading = 12;
    double space_before = 0;
    double space_after = 0;
    Align align = Align::left;
    Colour colour{};
    double left_indent = 0;
};

// A paragraph drawn in a coloured box of its own, centred in the text width: a row of a
// one-column table. Consecutive banded paragraphs touch; their spaces before and after are not
// applied.
struct Band {
    double width = 0;
    Colour background{};
    double pad_top = 0;
    double pad_bottom = 0;
    double pad_left = 0;
    double pad_right = 0;
};

struct Paragraph {
    TextStyle style;
    std::string text;  // plain text, or markup (<b>, <i> and the entities &amp; &lt; &gt;)
    bool markup = false;
    std::optional<Band> band;
};

struct Spacer {
    double height = 0;
};

// A horizontal line, centred, `width_fraction` of the text width.
struct Rule {
    double width_fraction = 1;
    double thickness = 1;
    Colour colour{};
    double space_before = 0;
    double space_after = 0;
};

using Flowable = std::variant<Paragraph, Spacer, Rule>;

struct PageSetup {
    double width = 8.5 * kInch;  // US Letter
    double height = 11 * kInch;
    double top = kInch;
    double bottom = kInch;
    double left = kInch;
    double right = kInch;
};

// Lays the flowables out in order and answers the bytes of the PDF. Text that is not UTF-8 is
// repaired, control characters other than tab and noncharacters (U+FFFE, U+FFFF, ...) are dropped.
// Throws PdfError for markup that cannot be parsed and for drawing failures. Time and memory grow
// linearly with the text.
std::string render_pdf(const PageSetup& page, const std::vector<Flowable>& flowables);

// Where render_pdf_lines puts its lines, in points; baselines are measured from the bottom edge.
struct LineLayout {
    double width = 8.5 * kInch;  // US Letter
    double height = 11 * kInch;
    double left = kInch;
    double first_baseline = 720;  // of the first line of every page
    double line_step = 14;        // between two baselines
    double lowest_baseline = 72;  // a line that would sit lower starts a new page
};

// A PDF of text lines placed one below the other, each as it is (never wrapped; a line holding
// "\n" shows as one line), in the writer's default font and size (TextStyle{}). An empty list
// gives one empty page. Throws PdfError when drawing fails.
std::string render_pdf_lines(const std::vector<std::string>& lines, const LineLayout& layout = {});

}  // namespace irvo::pdf
