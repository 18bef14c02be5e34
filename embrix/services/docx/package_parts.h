#pragma once

// Finding the parts of an Office Open XML package through its relationships.

#include <string>
#include <string_view>
#include <vector>

#include "embrix/services/docx/docx.h"

namespace irvo::docx {

// The main part that the package relationships name ("officeDocument"), or `fallback` when they
// name none.
std::string main_part_name(const ZipReader& package, std::string_view fallback);

// One relationship of a part, its target resolved to a part name of the package.
struct Relationship {
    std::string id;
    std::string type;
    std::string target;
};

// The relationships of `part_name` (from "<folder>/_rels/<name>.rels"); none when the package
// has no such file. External targets are left out.
std::vector<Relationship> part_relationships(const ZipReader& package, std::string_view part_name);

}  // namespace irvo::docx
