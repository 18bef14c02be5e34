/*
 * Takes an attachment for an image when its data URL declares an image type or, failing that, when
 * its name has a known image ending; the content is not examined.
 */
#include <array>
#include <string_view>

#include "tarvel/projects/projects.h"

namespace irvo::projects {

bool is_image_attachment(std::string_view data_url, std::string_view lowered_name) {
    static constexpr std::array<std::string_view, 7> kImageEndings = {".png", ".jpg", ".jpeg", ".webp",
                                                                      ".gif", ".bmp", ".svg"};
    if (data_url.starts_with("data:image/")) return true;
    // The comparison is case-sensitive, so the caller must lower the name first: "a.png" matches,
    // "a.PNG" does not.
    for (std::string_view ending : kImageEndings) {
        if (lowered_name.ends_with(ending)) return true;
    }
    return false;
}

}  // namespace irvo::projects
