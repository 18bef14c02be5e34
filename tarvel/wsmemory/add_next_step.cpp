/*
 * Appends a step to next_steps through change_project_memory, unless an equal JSON value is
 * already listed; the list is then stored again as it was.
 */
#include <algorithm>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"

namespace irvo::wsmemory {

Json add_next_step(std::int64_t workspace_id, const Json& step) {
    return change_project_memory(workspace_id, [&](const Json& project) {
        Json steps = stored_list(project, "next_steps");
        if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
        return Json{{"next_steps", steps}};
    });
}

}  // namespace irvo::wsmemory
