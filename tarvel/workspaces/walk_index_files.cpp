/*
 * Collects the files an index run will record, in walk order, by giving walk_folders a visitor
 * that filters each folder. The visitor prunes subfolders in place, so the walk never enters them,
 * then puts the files through name, suffix, glob, stamp and size checks. Its return value carries
 * the file limit back: false stops the whole walk.
 */
#include <algorithm>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/wildcard_pattern.h"

namespace irvo::workspaces {
namespace {

// The extension of a name, lower-cased: from its last "." on; "" without one.
std::string lower_extension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = name.substr(dot);
    // Bytes of 0x80 and up belong to non-ASCII characters, which the A to Z loop below would leave
    // unchanged.
    if (!std::all_of(extension.begin(), extension.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return to_lower(extension);
    }
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

bool ignored_by_globs(const std::string& relative, const std::vector<WildcardPattern>& patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const WildcardPattern& pattern) { return pattern.matches(relative); });
}

}  // namespace

std::vector<IndexedFile> walk_index_files(const std::filesystem::path& real_root, const IndexRules& rules) {
    std::vector<IndexedFile> files;
    const auto limit = static_cast<std::size_t>(rules.max_files);
    // The limit is tested only after a file is added, so zero must return here or one file would
    // get in.
    if (limit == 0) return files;
    walk_folders(real_root, [&](WalkFolder& folder) {
        std::erase_if(folder.folders, [&](const WalkEntry& sub) {
            return sub.name.starts_with('.') || rules.ignore_dirs.contains(sub.name);
        });
        for (const WalkEntry& file : folder.files) {
            if (file.name.starts_with('.')) continue;
            if (rules.ignore_suffixes.contains(lower_extension(file.name))) continue;
            // A "\" in a name is part of the name here, never a separator.
            const std::string relative = folder.relative.empty() ? file.name : folder.relative + "/" + file.name;
            if (ignored_by_globs(relative, rules.ignore_patterns)) continue;
            const std::optional<FileStamp> stamp = inside_file_stamp(real_root, folder, file);
            if (!stamp) continue;
            // For a link this is the target's size; a file exactly at the limit is kept.
            if (static_cast<std::int64_t>(stamp->size) > rules.max_bytes_per_file) continue;
            files.push_back(IndexedFile{relative, *stamp, file.is_link});
            if (files.size() >= limit) return false;
        }
        return true;
    });
    return files;
}

}  // namespace irvo::workspaces
