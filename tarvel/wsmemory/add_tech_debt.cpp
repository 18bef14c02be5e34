/*
 * Appends an item with its priority to the project's tech_debt list through change_project_memory;
 * neither value is checked, and duplicates are kept.
 */
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"

namespace irvo::wsmemory {

Json add_tech_debt(std::int64_t workspace_id, const Json& item, const Json& priority) {
    return change_project_memory(workspace_id, [&](const Json& project) {
        Json debt = stored_list(project, "tech_debt");
        debt.push_back(Json{{"item", item}, {"priority", priority}});
        return Json{{"tech_debt", debt}};
    });
}

}  // namespace irvo::wsmemory
