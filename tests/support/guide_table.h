#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/text/white_space.h"
#include "tests/support/file_text.h"

namespace irvo::test {

// The rows of the tables under `heading` ("# The routes") in the guide's file `file` (relative to the
// checkout: "guide/routes.md"), each as its cells with the blanks around them trimmed; each table's
// head (its first row) is left out. A section ends at the next heading of any level.
inline std::vector<std::vector<std::string>> guide_table_rows(const std::string& file, const std::string& heading) {
    std::istringstream guide(read_file(std::filesystem::path(IRVO_SOURCE_DIR) / file));
    std::vector<std::vector<std::string>> rows;
    bool in_section = false;
    bool head_seen = false;
    for (std::string line; std::getline(guide, line);) {
        if (!line.starts_with("|")) head_seen = false;  // a table ends at its first line of text or blank
        if (line.starts_with("#")) {
            in_section = line == heading;
        } else if (in_section && line.starts_with("| ") && std::exchange(head_seen, true)) {
            std::vector<std::string> cells;
            std::istringstream cells_text(line.substr(1));
            for (std::string cell; std::getline(cells_text, cell, '|');) cells.push_back(trim(cell));
            rows.push_back(std::move(cells));
        }
    }
    return rows;
}

}  // namespace irvo::test
