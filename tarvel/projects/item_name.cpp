/*
 * Picks the label for a list item, falling back to its kind, and refuses a name of the wrong type.
 */
#include "tarvel/projects/item_name.h"

#include <stdexcept>

namespace irvo::projects {

std::string item_name(const Json& item, std::string_view kind) {
    const auto name = item.find("name");
    if (name == item.end() || !json_truthy(*name)) {
        return std::string(kind);
    }
    // Only truthy values get here: a name of 5 throws, while 0 has already become the kind.
    if (!name->is_string()) {
        throw std::invalid_argument(std::string(kind) + " name must be text, not " + name->type_name());
    }
    return name->get<std::string>();
}

}  // namespace irvo::projects
