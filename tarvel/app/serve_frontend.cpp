#include "tarvel/app/app.h"
#include "common/files/files.h"

namespace irvo::app {

Response serve_frontend(const std::filesystem::path& frontend_dir, std::string_view path) {
    // Client-side routes, folders and paths that lead outside the build all get the page; the
    // front end's router takes over from there. A file is sent from the one it checked.
    if (auto file = open_under(frontend_dir, path); file && is_regular_file(file->fd)) {
        return Response::opened_file(std::move(*file));
    }
    return Response::file_at(frontend_dir / "index.html");
}

}  // namespace irvo::app
