#pragma once

// The cairo and pango pieces that the PDF writers share.

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "embrix/services/pdf/pdf_writer.h"

namespace irvo::pdf {

// Helvetica's metrics come from a metric-compatible face where one is installed.
inline constexpr const char* kFontFamilies = "Liberation Sans, Helvetica, Arial, DejaVu Sans";

struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct GObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct FontDescriptionFree {
    void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};
struct IterFree {
    void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
};

// UTF-8 as pango and cairo need it, without control characters other than tab and line feed and
// without noncharacters.
std::string clean_text(std::string_view text);

// Throws PdfError when drawing has failed.
void check(cairo_t* cr);

// A pango context for drawing on `cr` with outline metrics, not screen-hinted ones: a PDF is
// drawn at any size.
std::unique_ptr<PangoContext, GObjectUnref> pdf_context(cairo_t* cr);

// The bytes of a PDF whose pages (`width` x `height` points) `draw` draws on the context it is
// given. Throws PdfError when drawing or writing fails.
std::string draw_pdf(double width, double height, const std::function<void(cairo_t*)>& draw);

}  // namespace irvo::pdf
