/*
 * Draws strings one below the other at a fixed step, without wrapping, and turns the page when a
 * baseline would sit too low. `y` counts up from the bottom edge while cairo counts down from the
 * top, hence the flip when drawing.
 */
#include "embrix/services/pdf/cairo_parts.h"

namespace irvo::pdf {

std::string render_pdf_lines(const std::vector<std::string>& lines, const LineLayout& layout) {
    return draw_pdf(layout.width, layout.height, [&](cairo_t* cr) {
        const std::unique_ptr<PangoContext, GObjectUnref> context = pdf_context(cr);
        std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
            pango_font_description_from_string(kFontFamilies));
        pango_font_description_set_absolute_size(font.get(), TextStyle{}.size * PANGO_SCALE);
        double y = layout.first_baseline;
        for (const std::string& line : lines) {
            // By default baselines run from 720 down to 76, 47 lines a page. Testing before
            // drawing means that a full last page is not followed by an empty one.
            if (y < layout.lowest_baseline) {
                cairo_show_page(cr);
                y = layout.first_baseline;
            }
            const std::string text = clean_text(line);
            // An empty line draws nothing but still takes its step.
            if (!text.empty()) {
                std::unique_ptr<PangoLayout, GObjectUnref> pango(pango_layout_new(context.get()));
                pango_layout_set_font_description(pango.get(), font.get());
                pango_layout_set_text(pango.get(), text.data(), static_cast<int>(text.size()));
                // One line, never wrapped: the baseline sits at `y` points from the bottom edge.
                cairo_move_to(cr, layout.left, layout.height - y);
                pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(pango.get(), 0));
            }
            y -= layout.line_step;
        }
        cairo_show_page(cr);
        check(cr);
    });
}

}  // namespace irvo::pdf
