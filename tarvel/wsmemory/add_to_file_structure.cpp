/*
 * Records a file name under its folder in the project's file_structure, a map from folder path to
 * a sorted list of names, through change_project_memory. A name already listed leaves the stored
 * project as it is.
 */
#include <algorithm>
#include <string>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"

namespace irvo::wsmemory {

Json add_to_file_structure(std::int64_t workspace_id, const std::string& path) {
    // "src/a/b.cpp" gives "src/a" and "b.cpp"; a path with no slash goes under the empty folder
    // key.
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

    bool added = false;
    Json answer = change_project_memory(workspace_id, [&](const Json& project) -> Json {
        Json structure = json_is_empty(project, "file_structure") ? Json::object() : project.at("file_structure");
        if (!structure.is_object()) throw ListOperationError("the stored file_structure is not a JSON object");
        Json& names = structure[directory];
        if (names.is_null()) names = Json::array();
        if (!names.is_array()) throw ListOperationError("the stored file list of '" + directory + "' is not a list");
        std::vector<std::string> listed;
        for (const Json& entry : names) {
            if (!entry.is_string())
                throw ListOperationError("the stored file list of '" + directory + "' holds a non-text entry");
            listed.push_back(entry.get<std::string>());
        }
        // Null tells change_project_memory to store nothing and still answer ok, so `added` stays
        // false.
        if (std::find(listed.begin(), listed.end(), name) != listed.end()) return nullptr;
        listed.push_back(name);
        std::sort(listed.begin(), listed.end());
        names = listed;
        added = true;
        return Json{{"file_structure", structure}};
    });
    // `added` is set before the store runs, so it is reported only when the answer is ok.
    if (answer.value("ok", false)) answer["added"] = added;
    return answer;
}

}  // namespace irvo::wsmemory
