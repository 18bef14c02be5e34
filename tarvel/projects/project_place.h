#pragma once

// Where a project's folder lies, as both a path and the pieces that the folder operations open
// one at a time below PROJECTS_ROOT.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/files/files.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::projects {

struct ProjectPlace {
    std::filesystem::path projects_root;  // PROJECTS_ROOT (trusted: links in it are followed)
    std::filesystem::path parent;         // below it, the folder that holds the project folders ("" or "<pack id>")
    std::string name;                     // the project folder's name: the id in decimal

    std::filesystem::path folder() const { return projects_root / parent / name; }
    // The archive folder beside the project folders.
    std::filesystem::path archive() const { return projects_root / parent / services::kArchivedProjectsFolder; }
    // The parent and archive folders, opened (and made when missing) without following links.
    FolderHandle open_parent() const { return make_folders_nofollow(projects_root, parent); }
    FolderHandle open_archive() const {
        return make_folders_nofollow(projects_root, parent / services::kArchivedProjectsFolder);
    }
};

// The place of project `project_id` of the running pack.
ProjectPlace project_place(std::int64_t project_id);

}  // namespace irvo::projects
