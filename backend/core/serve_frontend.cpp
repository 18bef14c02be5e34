#include <system_error>

#include "backend/core/core.h"
#include "common/http/static_mount.h"

namespace irvo::core {

Response serve_frontend(const std::filesystem::path& frontend_dir, std::string_view path) {
    // Client-side routes, folders and paths that lead outside the build all get the page; the
    // front end's router takes over from there.
    if (const auto file = resolve_under(frontend_dir, path)) {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(*file, ignored)) {
            return Response::file_at(*file);
        }
    }
    return Response::file_at(frontend_dir / "index.html");
}

}  // namespace irvo::core
