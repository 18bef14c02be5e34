#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace irvo::projects {

// Writes `bytes` to a new file in `folder`. The file is named `name` when that name is free, else
// the first free "<stem>_1<ext>", "<stem>_2<ext>", ... (the extension is what follows the last
// "."); a name longer than a file system allows is shortened in its stem. Each candidate is
// created exclusively, so nothing that is already there (a file, a link, a folder) is replaced
// or followed, also when another writer races for the same name. Returns the name written.
//
// `name` must be one plain file-name component (see safe_filename). Throws std::system_error
// when the file cannot be created or written; a partly written file is removed first.
std::string write_unique_file(const std::filesystem::path& folder, const std::string& name, std::string_view bytes);

}  // namespace irvo::projects
