#include <system_error>

#include "common/files/files.h"

namespace irvo {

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

}  // namespace irvo
