#pragma once

// PDF fixtures made at test time with cairo and pango: a text PDF (a real text layer), a
// "scanned" PDF (each page's text drawn into an image, no text layer) and a PDF with damaged
// internals. Shared by the tests and the benchmarks.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/process/process.h"
#include "embrix/services/pdf/cairo_parts.h"
#include "tests/support/file_text.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::test {

// A "pdftoppm" first on PATH, for its life, that notes each start in a file and then runs the
// real one: it shows whether a code path starts the renderer.
class SpyPdftoppm {
public:
    SpyPdftoppm() {
        const std::filesystem::path script = folder_.path() / "pdftoppm";
        write_file(script,
                   "#!/bin/sh\necho started >> '" + marker().string() + "'\nexec " + which("pdftoppm") + " \"$@\"\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        env_.set("PATH", folder_.path().string() + ":" + std::getenv("PATH"));
    }

    bool started() const { return std::filesystem::exists(marker()); }

private:
    std::filesystem::path marker() const { return folder_.path() / "started"; }

    TempFolder folder_;
    ScopedEnv env_;
};

namespace pdf_fixtures_detail {

using pdf::CairoDestroy;
using pdf::FontDescriptionFree;
using pdf::GObjectUnref;
using pdf::SurfaceDestroy;

// Draws `text` wrapped to `width` at (x, y) in `font_points` of DejaVu Sans, where one point is
// `scale` units of the surface.
inline void draw_text(cairo_t* cr, const std::string& text, double x, double y, double width, double font_points,
                      double scale) {
    std::unique_ptr<PangoLayout, GObjectUnref> layout(pango_cairo_create_layout(cr));
    std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(pango_font_description_from_string("DejaVu Sans"));
    pango_font_description_set_absolute_size(font.get(), font_points * scale * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_width(layout.get(), static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
}

inline void check(cairo_surface_t* surface, const std::filesystem::path& path) {
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("cannot write " + path.string() + ": " +
                                 cairo_status_to_string(cairo_surface_status(surface)));
    }
}

}  // namespace pdf_fixtures_detail

constexpr double kLetterWidth = 612;
constexpr double kLetterHeight = 792;

// One US Letter page per text, each text laid out in 11 pt from the top-left margin (wrapped,
// line feeds kept): a PDF whose text layer holds the texts.
inline void write_text_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages) {
    using namespace pdf_fixtures_detail;
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_pdf_surface_create(path.c_str(), kLetterWidth, kLetterHeight));
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    for (const std::string& text : pages) {
        draw_text(cr.get(), text, 72, 72, kLetterWidth - 144, 11, 1);
        cairo_show_page(cr.get());
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    check(surface.get(), path);
}

// One US Letter page per text, each page an image at `dpi` with the text drawn into it in 16 pt,
// as a scanner would give it: the PDF has no text layer at all.
inline void write_scanned_pdf(const std::filesystem::path& path, const std::vector<std::string>& pages, int dpi = 200) {
    using namespace pdf_fixtures_detail;
    const double scale = dpi / 72.0;
    const int width = static_cast<int>(kLetterWidth * scale);
    const int height = static_cast<int>(kLetterHeight * scale);
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_pdf_surface_create(path.c_str(), kLetterWidth, kLetterHeight));
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    for (const std::string& text : pages) {
        std::unique_ptr<cairo_surface_t, SurfaceDestroy> image(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
        std::unique_ptr<cairo_t, CairoDestroy> paint(cairo_create(image.get()));
        cairo_set_source_rgb(paint.get(), 1, 1, 1);
        cairo_paint(paint.get());
        draw_text(paint.get(), text, 72 * scale, 72 * scale, (kLetterWidth - 144) * scale, 16, scale);
        paint.reset();
        cairo_surface_flush(image.get());

        cairo_save(cr.get());
        cairo_scale(cr.get(), 1 / scale, 1 / scale);
        cairo_set_source_surface(cr.get(), image.get(), 0, 0);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        cairo_show_page(cr.get());
    }
    cr.reset();
    cairo_surface_finish(surface.get());
    check(surface.get(), path);
}

// A file that starts like a PDF but whose objects, cross-reference table and trailer are broken.
inline std::string damaged_pdf_bytes() {
    return "%PDF-1.7\n"
           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 612 792] >> endobj\n"
           "4 0 obj << /Length 999999 /Filter /FlateDecode >> stream\n\x78\x9c\xff\xfe garbage\nendstream endobj\n"
           "xref\n0 5\n0000000000 65535 f \n0000000abc 00000 n \ntrailer << /Size 5 /Root 9 0 R >>\n"
           "startxref\n999999\n%%EOF\n";
}

}  // namespace irvo::test
