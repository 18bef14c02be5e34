#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/files/files.h"

namespace irvo::projects {

// Writes new files into one open folder, never replacing anything there. A file is named as
// asked when that name is free, else the first free "<stem>_1<ext>", "<stem>_2<ext>", ... (the
// extension is what follows the last "."); every name is cut by fit_file_name, so a name longer
// than a file system allows loses the end of its stem, never part of a character. Each candidate is created exclusively relative to the folder and without following
// a link, so nothing already there (a file, a link, a folder) is replaced or followed, also when
// another writer races for the same name.
//
// The writer remembers, per asked name, where the next search starts, so writing n files of one
// name costs n creations (plus one per name that was taken before), not n²/2.
//
// Unless keep() is called, the files written are removed when the writer goes: a failed batch
// leaves none behind.
class UniqueFileWriter {
public:
    explicit UniqueFileWriter(FolderHandle folder) : folder_(std::move(folder)) {}
    UniqueFileWriter(const UniqueFileWriter&) = delete;
    UniqueFileWriter& operator=(const UniqueFileWriter&) = delete;
    ~UniqueFileWriter();

    // Writes `bytes` to a new file and returns its name. `name` must be one plain file-name
    // component (see safe_filename). Throws std::system_error when the file cannot be created or
    // written (a partly written file is removed first), or when 10,000 names in a row are taken.
    std::string write(const std::string& name, std::string_view bytes);

    // Keeps the files written so far.
    void keep() { written_.clear(); }

private:
    FolderHandle folder_;
    std::unordered_map<std::string, unsigned> next_suffix_;  // per asked name
    std::vector<std::string> written_;
};

}  // namespace irvo::projects
