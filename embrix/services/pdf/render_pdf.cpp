/*
 * Places paragraphs, spacers and rules from top to bottom and draws each as it is placed, so
 * nothing is moved afterwards. render_pdf runs a PageWriter as visitor over the flowables inside
 * draw_pdf, then calls finish for the last page. The visitor's overloads share the cursor y_,
 * measured down from the top edge, and two flags about the current page; new_page resets all
 * three. Pango breaks a paragraph into lines once, and page breaks fall between those lines.
 */
#include <memory>
#include <string>

#include "embrix/services/pdf/cairo_parts.h"

namespace irvo::pdf {
namespace {

// One laid-out line, in points. It is valid only while its layout lives.
struct LineBox {
    PangoLayoutLine* line;  // owned by the layout
    double x;               // offset of the line within the layout width (alignment)
    double ascent;
    double descent;
};

class PageWriter {
public:
    PageWriter(const PageSetup& page, cairo_t* cr) : page_(page), cr_(cr), y_(page.top) { context_ = pdf_context(cr); }

    void operator()(const Paragraph& paragraph) {
        const TextStyle& style = paragraph.style;
        const std::optional<Band>& band = paragraph.band;
        // On the default page the frame is 468 points wide, so a 400-point band starts at 72 + 34
        // = 106.
        const double band_x = page_.left + (frame_width() - (band ? band->width : 0)) / 2;
        const double text_x = band ? band_x + band->pad_left : page_.left + style.left_indent;
        const double text_width =
            band ? band->width - band->pad_left - band->pad_right : frame_width() - style.left_indent;

        std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_layout_new(context_.get()));
        lay_out(layout.get(), paragraph, text_width);
        // The boxes point into `layout`, which must stay alive until the last line is drawn.
        const std::vector<LineBox> lines = line_boxes(layout.get());

        if (!band && !at_top_) {
            // If the first line then does not fit, new_page resets y_ and this space is lost.
            y_ += style.space_before;
        }
        std::size_t next = 0;
        bool first_piece = true;
        // Each pass draws one piece on the current page or turns the page. A band's top padding
        // goes to the first piece and its bottom padding to the last.
        while (next < lines.size()) {
            const double pad_top = band && first_piece ? band->pad_top : 0;
            std::size_t count = 0;
            while (next + count < lines.size()) {
                const bool last = next + count + 1 == lines.size();
                const double pad_bottom = band && last ? band->pad_bottom : 0;
                // The tolerance keeps rounding from pushing out a line that fits exactly: with a
                // leading of 12, the default 648-point frame holds 54 lines. Bottom padding counts
                // with the last line, so the two move to the next page together.
                if (y_ + pad_top + static_cast<double>(count + 1) * style.leading + pad_bottom > bottom() + 1e-6) {
                    break;
                }
                ++count;
            }
            if (count == 0) {
                // On a used page the same line is tried again after a break. new_page clears the
                // flag, so a second failure takes one line regardless, which keeps the loop from
                // running forever.
                if (page_has_content_) {
                    new_page();
                    continue;
                }
                count = 1;  // taller than a whole page: it goes on a page of its own
            }
            const bool last_piece = next + count == lines.size();
            const double height =
                pad_top + static_cast<double>(count) * style.leading + (band && last_piece ? band->pad_bottom : 0);
            // The background is painted first because the text goes over it.
            if (band) {
                set_colour(band->background);
                cairo_rectangle(cr_, band_x, y_, band->width, height);
                cairo_fill(cr_);
            }
            set_colour(style.colour);
            for (std::size_t i = 0; i < count; ++i) {
                const LineBox& box = lines[next + i];
                const double slot_top = y_ + pad_top + static_cast<double>(i) * style.leading;
                // The spare leading is split evenly above and below: leading 12, ascent 9 and
                // descent 2 put the baseline 0.5 + 9 = 9.5 below the slot's top. A line taller
                // than its leading sticks out equally on both sides.
                const double baseline = slot_top + (style.leading - box.ascent - box.descent) / 2 + box.ascent;
                cairo_move_to(cr_, text_x + box.x, baseline);
                pango_cairo_show_layout_line(cr_, box.line);
            }
            check(cr_);
            y_ += height;
            next += count;
            first_piece = false;
            page_has_content_ = true;
            at_top_ = false;
        }
        if (!band) {
            y_ += style.space_after;
        }
    }

    void operator()(const Spacer& spacer) {
        // A spacer that does not fit is used up by the page break; no remainder is carried over.
        if (y_ + spacer.height > bottom() + 1e-6) {
            new_page();
            return;
        }
        y_ += spacer.height;
        page_has_content_ = true;
        // A spacer ends the top of the page, so a space_before that follows it is applied.
        at_top_ = false;
    }

    void operator()(const Rule& rule) {
        if (!at_top_) {
            y_ += rule.space_before;
        }
        // Only a page with content is left behind; a rule too thick for an empty page is drawn
        // there anyway. After a break the rule sits at the top margin, without its space_before.
        if (y_ + rule.thickness > bottom() + 1e-6 && page_has_content_) {
            new_page();
        }
        const double width = frame_width() * rule.width_fraction;
        set_colour(rule.colour);
        cairo_rectangle(cr_, page_.left + (frame_width() - width) / 2, y_, width, rule.thickness);
        cairo_fill(cr_);
        y_ += rule.thickness + rule.space_after;
        page_has_content_ = true;
        at_top_ = false;
    }

    void finish() {
        // new_page emits a page only when another follows, so the last one is emitted here. With
        // no flowables this gives one empty page.
        cairo_show_page(cr_);
        check(cr_);
    }

private:
    double frame_width() const { return page_.width - page_.left - page_.right; }
    // Measured down from the top edge, like y_.
    double bottom() const { return page_.height - page_.bottom; }

    void new_page() {
        cairo_show_page(cr_);
        check(cr_);
        y_ = page_.top;
        at_top_ = true;
        page_has_content_ = false;
    }

    void set_colour(const Colour& colour) { cairo_set_source_rgb(cr_, colour.red, colour.green, colour.blue); }

    static void lay_out(PangoLayout* layout, const Paragraph& paragraph, double width) {
        std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
            pango_font_description_from_string(kFontFamilies));
        pango_font_description_set_weight(font.get(), paragraph.style.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        // An absolute size is in device units, which are points on a PDF surface, so no screen
        // resolution scales it.
        pango_font_description_set_absolute_size(font.get(), paragraph.style.size * PANGO_SCALE);
        pango_layout_set_font_description(layout, font.get());
        // Pango takes a negative width as "do not wrap", so padding or an indent that leaves no
        // room is held at one point instead.
        pango_layout_set_width(layout, pango_units_from_double(width > 1 ? width : 1));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        pango_layout_set_alignment(layout,
                                   paragraph.style.align == Align::centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);

        const std::string text = clean_text(paragraph.text);
        PangoAttrList* attributes = nullptr;
        if (paragraph.markup) {
            char* plain = nullptr;
            GError* error = nullptr;
            if (!pango_parse_markup(text.c_str(), static_cast<int>(text.size()), 0, &attributes, &plain, nullptr,
                                    &error)) {
                // The message is copied before g_clear_error frees it.
                const std::string reason = error != nullptr ? error->message : "unknown error";
                g_clear_error(&error);
                throw PdfError("cannot lay out the paragraph markup: " + reason);
            }
            // The layout keeps its own copy, so `plain` can be freed at once.
            pango_layout_set_text(layout, plain, -1);
            g_free(plain);
        } else {
            attributes = pango_attr_list_new();
            pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        }
        // A word broken over lines keeps its letters; no hyphen is added.
        pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
        // The layout takes its own reference to the list; the one held here is released next.
        pango_layout_set_attributes(layout, attributes);
        pango_attr_list_unref(attributes);
    }

    static std::vector<LineBox> line_boxes(PangoLayout* layout) {
        std::vector<LineBox> lines;
        std::unique_ptr<PangoLayoutIter, IterFree> iter(pango_layout_get_iter(layout));
        // A layout has at least one line even for empty text, so an empty paragraph still takes up
        // one leading.
        do {
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
            const int baseline = pango_layout_iter_get_baseline(iter.get());
            // Pango measures from the layout's top: a box at 20 with height 14 and baseline 31
            // gives ascent 11 and descent 3.
            lines.push_back(LineBox{pango_layout_iter_get_line_readonly(iter.get()), pango_units_to_double(logical.x),
                                    pango_units_to_double(baseline - logical.y),
                                    pango_units_to_double(logical.y + logical.height - baseline)});
        } while (pango_layout_iter_next_line(iter.get()));
        return lines;
    }

    // Held by reference, so the setup must outlive the writer.
    const PageSetup& page_;
    cairo_t* cr_;
    std::unique_ptr<PangoContext, GObjectUnref> context_;
    double y_;
    bool at_top_ = true;
    bool page_has_content_ = false;
};

}  // namespace

std::string render_pdf(const PageSetup& page, const std::vector<Flowable>& flowables) {
    return draw_pdf(page.width, page.height, [&](cairo_t* cr) {
        PageWriter writer(page, cr);
        for (const Flowable& flowable : flowables) {
            // The writer is passed as an lvalue, so its cursor and flags carry over between
            // flowables.
            std::visit(writer, flowable);
        }
        writer.finish();
    });
}

}  // namespace irvo::pdf
