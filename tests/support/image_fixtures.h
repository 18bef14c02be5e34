#pragma once

// Real pictures made at test time with cairo.

#include <cairo.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "embrix/services/pdf/cairo_parts.h"

namespace irvo::test {

// The bytes of a PNG picture of `width` x `height` pixels in one colour.
inline std::string png_image(int width = 4, int height = 3) {
    std::unique_ptr<cairo_surface_t, pdf::SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    {
        std::unique_ptr<cairo_t, pdf::CairoDestroy> cr(cairo_create(surface.get()));
        cairo_set_source_rgb(cr.get(), 0.2, 0.4, 0.8);
        cairo_paint(cr.get());
    }
    std::string bytes;
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    if (cairo_surface_write_to_png_stream(surface.get(), append, &bytes) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error("the PNG could not be written");
    }
    return bytes;
}

}  // namespace irvo::test
