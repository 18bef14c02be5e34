/*
 * Decides at start-up how the front end's files are reached, in two independent ways: the
 * configured folder gives the asset mount and the catch-all route, and the first candidate that is
 * a build gives the root mount. Either, both or neither may apply. The returned folder tells the
 * ready lines whether there is a page to open.
 */
#include <system_error>

#include "tarvel/app/app.h"
#include "common/http/param.h"
#include "common/http/request.h"
#include "common/log.h"
#include "common/text/py_repr.h"

namespace irvo::app {
namespace {

// The error_code overload makes a missing or unreadable path count as no folder instead of
// throwing and ending the start-up.
bool is_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// A front-end build: a folder holding the page "index.html" (any other "dist" folder is not one).
bool is_frontend_build(const std::filesystem::path& path) {
    std::error_code ignored;
    return is_folder(path) && std::filesystem::is_regular_file(path / "index.html", ignored);
}

// ['a', 'b', 'c']
std::string bracket_list(const std::vector<std::filesystem::path>& paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += (i == 0 ? "" : ", ") + py_repr_text(paths[i].string());
    }
    return text + "]";
}

}  // namespace

std::optional<std::filesystem::path> register_frontend(Application& app, const FrontendFolders& frontend) {
    const std::filesystem::path frontend_dir = frontend.frontend_dir;
    if (is_folder(frontend_dir) && is_folder(frontend_dir / "assets")) {
        app.add_mount("/assets", frontend_dir / "assets", "frontend_assets");
        // The handler runs after this function has returned, so it holds its own copy of the
        // folder.
        app.add_route("GET", "/{path:path}", {path_param("path")}, [frontend_dir](Request& request) {
            return serve_frontend(frontend_dir, request.text_param("path"));
        });
    }

    for (const std::filesystem::path& candidate : frontend.possible_dirs) {
        if (is_frontend_build(candidate)) {
            // Page mode is on; the second flag, which sends stored pages as downloads, stays off
            // so that the build's pages render.
            app.add_mount("/", candidate, "frontend", MountOptions{true, false});
            log_line("[FRONTEND] Serving static files from " + candidate.string());
            return candidate;
        }
    }
    log_line("[FRONTEND] No dist folder found, checked: " + bracket_list(frontend.possible_dirs));
    return std::nullopt;
}

}  // namespace irvo::app
