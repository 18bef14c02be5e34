#pragma once

#include <string>
#include <string_view>

#include "common/files/files.h"

namespace irvo::projects {

// Bytes written ahead into a hidden file of an open folder, to be given their name later in one
// rename: the slow write happens before the name is chosen. The hidden file goes when the object
// ends unless it was placed.
class StagedFile {
public:
    // Writes `bytes` to a new hidden file in `folder` (created exclusively, no link followed).
    // Throws std::system_error naming the folder when it cannot be written.
    StagedFile(FolderHandle folder, std::string_view bytes);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Renames the file to `name` (a plain name) in the folder, replacing what is there (a link
    // itself, never its target). Answers the path. Throws std::system_error naming it.
    std::filesystem::path place(const std::string& name);

private:
    FolderHandle folder_;
    std::string temp_name_;  // empty once placed
};

}  // namespace irvo::projects
