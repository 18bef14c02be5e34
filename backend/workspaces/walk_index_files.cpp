/*
 * Picks the files to index by filtering what walk_folders finds, folder by folder. Cheap checks on
 * the name and path come first, and only files that pass them have their status read. The walk
 * stops early once the limit is reached, so which files make the list then depends on the order in
 * which folders are read.
 */
#include <algorithm>

#include "backend/workspaces/workspaces_internal.h"
#include "common/text/text.h"

namespace irvo::workspaces {
namespace {

// The extension of a name, lower-cased: from its last "." on; "" without one.
std::string lower_extension(const std::string& name) {
    // "archive.tar.GZ" gives ".gz": only the last part counts.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : to_lower(std::string_view(name).substr(dot));
}

bool ignored_by_globs(const std::string& relative, const std::vector<std::string>& globs) {
    return std::any_of(globs.begin(), globs.end(), [&](const std::string& glob) { return fnmatch_case(relative, glob); });
}

}  // namespace

std::vector<IndexedFile> walk_index_files(const std::filesystem::path& real_root, const IndexRules& rules) {
    std::vector<IndexedFile> files;
    const auto limit = static_cast<std::size_t>(rules.max_files);
    if (limit == 0) return files;
    walk_folders(real_root, [&](WalkFolder& folder) {
        // The walk enters only the folders left in this list, so erasing one here skips everything
        // below it.
        std::erase_if(folder.folders, [&](const WalkEntry& sub) {
            return sub.name.starts_with('.') || rules.ignore_dirs.contains(sub.name);
        });
        for (const WalkEntry& file : folder.files) {
            if (file.name.starts_with('.')) continue;
            if (rules.ignore_suffixes.contains(lower_extension(file.name))) continue;
            // A "\" in a name is part of the name here, never a separator.
            const std::string relative = folder.relative.empty() ? file.name : folder.relative + "/" + file.name;
            if (ignored_by_globs(relative, rules.ignore_globs)) continue;
            const std::optional<EntryStatus> status = inside_file_status(real_root, relative, file.is_link);
            if (!status) continue;
            if (static_cast<std::int64_t>(status->stamp.size) > rules.max_bytes_per_file) continue;
            files.push_back(IndexedFile{relative, status->stamp, file.is_link});
            // Only accepted files count towards the limit; returning false ends the whole walk,
            // not just this folder.
            if (files.size() >= limit) return false;
        }
        return true;
    });
    return files;
}

}  // namespace irvo::workspaces
