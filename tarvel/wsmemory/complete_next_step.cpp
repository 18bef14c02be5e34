/*
 * Removes every next_steps entry equal to the given JSON value through change_project_memory; a
 * step that is not listed is no error and leaves the list as it was.
 */
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"

namespace irvo::wsmemory {

Json complete_next_step(std::int64_t workspace_id, const Json& step) {
    return change_project_memory(workspace_id, [&](const Json& project) {
        Json kept = Json::array();
        for (const Json& entry : stored_list(project, "next_steps")) {
            if (entry != step) kept.push_back(entry);
        }
        return Json{{"next_steps", kept}};
    });
}

}  // namespace irvo::wsmemory
