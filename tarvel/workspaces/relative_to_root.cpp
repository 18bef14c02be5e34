/*
 * Expresses a file path relative to a root by comparing normalized path components as text,
 * without touching the disk.
 */
#include <algorithm>
#include <vector>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/split_join.h"

namespace irvo::workspaces {
namespace {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    for (const std::string_view part : split_on(path, "/")) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

}  // namespace

std::string relative_to_root(const std::string& file, const std::string& root) {
    const std::string from = normpath(root), to = normpath(file);
    // The parts are views into from and to, so both strings must outlive them.
    const std::vector<std::string_view> a = components(from), b = components(to);
    std::size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    std::string out;
    // One ".." climbs out of each root component not shared: root /a/b and file /a/c/d share only
    // "a", which gives "../c/d".
    for (std::size_t i = common; i < a.size(); ++i) out += out.empty() ? ".." : "/..";
    for (std::size_t i = common; i < b.size(); ++i) {
        if (!out.empty()) out += '/';
        out += b[i];
    }
    return out.empty() ? "." : out;
}

}  // namespace irvo::workspaces
