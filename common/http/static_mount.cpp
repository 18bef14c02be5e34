/*
 * Serves one folder's files over HTTP: relative_path cuts the URL prefix off, and answer opens the
 * rest under the folder, then checks and sends that same open file.
 */
#include "common/http/static_mount.h"

#include "common/files/files.h"
#include "common/http/content_type.h"
#include "common/http/http_error.h"

namespace irvo {

std::optional<std::string> Mount::relative_path(std::string_view path) const {
    std::string_view head = prefix;
    // "/static/" and "/static" thus match alike, and "/" becomes empty, which fits a path starting
    // with a slash.
    while (!head.empty() && head.back() == '/') {
        head.remove_suffix(1);
    }
    // The slash after the prefix is required: "/static/" gives an empty string, "/static" and
    // "/statics/a" nothing.
    if (!path.starts_with(head) || path.size() <= head.size() || path[head.size()] != '/') {
        return std::nullopt;
    }
    return std::string(path.substr(head.size() + 1));
}

Response Mount::answer(std::string_view method, std::string_view relative) const {
    if (method != "GET" && method != "HEAD") {
        throw HttpError(405, "Method Not Allowed");
    }
    std::optional<OpenedUnder> target = open_under(folder, relative);
    if (target && options.page_mode && is_folder(target->fd)) {
        target = open_under(folder, std::string(relative) + "/index.html");
    }
    // Without page_mode a folder ends here too.
    if (!target || !is_regular_file(target->fd)) {
        throw HttpError(404, "Not Found");
    }
    const bool attachment = options.active_as_attachment && is_active_content(target->path);
    return Response::opened_file(std::move(*target), {}, attachment);
}

}  // namespace irvo
