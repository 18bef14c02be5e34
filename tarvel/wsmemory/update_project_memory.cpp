/*
 * Hands fixed updates to the locked read-and-store routine; its callback ignores the stored
 * project memory.
 */
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"

namespace irvo::wsmemory {

Json update_project_memory(std::int64_t workspace_id, const Json& updates) {
    return change_project_memory(workspace_id, [&](const Json&) { return updates; });
}

}  // namespace irvo::wsmemory
