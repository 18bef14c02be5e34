/*
 * Judges a patch path by its text alone, without looking at the file system.
 */
#include "tarvel/codeedit/bad_path.h"

#include <string>

namespace irvo::codeedit {

bool bad_path(std::string_view p) {
    if (p.empty()) return true;
    std::string slashed(p);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    if (slashed.starts_with('/') || slashed.starts_with('~')) return true;
    // The added slashes let "..", "a/.." and "../a" match, while "a..b" passes.
    return ("/" + slashed + "/").find("/../") != std::string::npos;
}

}  // namespace irvo::codeedit
