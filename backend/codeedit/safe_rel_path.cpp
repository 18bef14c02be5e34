/*
 * Normalises a relative path to forward slashes, answering an empty string for a refused one.
 */
#include "backend/codeedit/patch_v2.h"
#include "common/text/text.h"

namespace irvo::codeedit {

std::string safe_rel_path(std::string_view p) {
    std::string slashed(p);
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    std::string path = trim(slashed);
    if (path.empty() || path.starts_with('/') || path.starts_with('~')) return "";
    // The added slashes let ".." match at either end, while "a..b" passes.
    if (("/" + path + "/").find("/../") != std::string::npos) return "";
    return path;
}

}  // namespace irvo::codeedit
