#include "common/http/static_mount.h"

#include <system_error>

#include "common/http/content_type.h"
#include "common/http/http_error.h"

namespace irvo {
namespace {

bool regular_file_at(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool directory_at(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::optional<std::filesystem::path> resolve_under(const std::filesystem::path& root, std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!relative.empty() && relative.front() == '/') {
        relative.remove_prefix(1);
    }
    std::error_code error;
    const std::filesystem::path base = std::filesystem::canonical(root, error);
    if (error) {
        return std::nullopt;
    }
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(base / relative, error);
    if (error) {
        return std::nullopt;
    }
    const std::string base_text = base.string();
    const std::string resolved_text = resolved.string();
    const bool inside = resolved_text == base_text ||
                        (resolved_text.starts_with(base_text) &&
                         (base_text.ends_with('/') || resolved_text[base_text.size()] == '/'));
    if (!inside) {
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> Mount::relative_path(std::string_view path) const {
    std::string_view head = prefix;
    while (!head.empty() && head.back() == '/') {
        head.remove_suffix(1);
    }
    if (!path.starts_with(head) || path.size() <= head.size() || path[head.size()] != '/') {
        return std::nullopt;
    }
    return std::string(path.substr(head.size() + 1));
}

Response Mount::answer(std::string_view method, std::string_view relative) const {
    if (method != "GET" && method != "HEAD") {
        throw HttpError(405, "Method Not Allowed");
    }
    std::optional<std::filesystem::path> target = resolve_under(folder, relative);
    if (target && options.page_mode && directory_at(*target)) {
        target = resolve_under(folder, std::string(relative) + "/index.html");
    }
    if (!target || !regular_file_at(*target)) {
        throw HttpError(404, "Not Found");
    }
    const bool attachment = options.active_as_attachment && is_active_content(*target);
    return Response::file_at(*target, {}, attachment);
}

}  // namespace irvo
