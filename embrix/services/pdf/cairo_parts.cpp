/*
 * Cleans text for pango and cairo, and runs a drawing callback against a PDF surface whose output
 * is collected in memory. draw_pdf owns both the surface and the cairo context; the callback
 * builds its pango context from the latter with pdf_context. A cairo context keeps its first error
 * and ignores later drawing, so check can be called once after a group of calls.
 */
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/pdf/cairo_parts.h"

namespace irvo::pdf {
namespace {

struct FontOptionsDestroy {
    void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

// Cairo hands over the PDF in pieces, in order; `closure` is the string they are joined in.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// sanitize_text's rule, and noncharacters dropped too: only cairo refuses them.
std::string clean_text(std::string_view text) {
    // Invalid UTF-8 is repaired first, so the loop can step by whole code points and copy their
    // bytes unchanged.
    const std::string valid = decode_utf8_replace(text);
    std::string clean;
    clean.reserve(valid.size());
    std::size_t pos = 0;
    while (pos < valid.size()) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(valid, pos);
        // Carriage returns go too, so "\r\n" becomes "\n".
        if (cp < 0x20 && cp != U'\t' && cp != U'\n') continue;
        // Cairo refuses the whole text when it holds a noncharacter: U+FDD0 to U+FDEF, and the
        // last two code points of every plane (U+FFFE, U+FFFF, U+1FFFE, ...).
        if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) continue;
        clean.append(valid, start, pos - start);
    }
    return clean;
}

void check(cairo_t* cr) {
    if (const cairo_status_t status = cairo_status(cr); status != CAIRO_STATUS_SUCCESS) {
        throw PdfError(std::string("cannot draw the PDF: ") + cairo_status_to_string(status));
    }
}

std::unique_ptr<PangoContext, GObjectUnref> pdf_context(cairo_t* cr) {
    std::unique_ptr<PangoContext, GObjectUnref> context(pango_cairo_create_context(cr));
    std::unique_ptr<cairo_font_options_t, FontOptionsDestroy> options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context.get(), options.get());
    pango_context_set_round_glyph_positions(context.get(), FALSE);
    return context;
}

std::string draw_pdf(double width, double height, const std::function<void(cairo_t*)>& draw) {
    // Declared before the surface so that it outlives it: the surface writes here until it is
    // finished.
    std::string bytes;
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_pdf_surface_create_for_stream(append_bytes, &bytes, width, height));
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    check(cr.get());
    draw(cr.get());
    cr.reset();
    // Finishing writes the rest of the file, so neither the status nor `bytes` is final before
    // this call.
    cairo_surface_finish(surface.get());
    if (const cairo_status_t status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS) {
        throw PdfError(std::string("cannot write the PDF: ") + cairo_status_to_string(status));
    }
    return bytes;
}

}  // namespace irvo::pdf
