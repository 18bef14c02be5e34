/*
 * Gives a project's list, or an empty array when the key is absent or empty; a non-empty value of
 * another type throws ListOperationError.
 */
#include "tarvel/wsmemory/wsmemory_internal.h"

namespace irvo::wsmemory {

Json stored_list(const Json& project, const std::string& key) {
    if (json_is_empty(project, key)) return Json::array();
    if (!project.at(key).is_array()) throw ListOperationError("the stored " + key + " is not a list");
    return project.at(key);
}

}  // namespace irvo::wsmemory
