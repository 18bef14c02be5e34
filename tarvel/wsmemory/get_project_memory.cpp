/*
 * Returns the stored project_v1 from an unlocked read; a missing row, an empty project and a
 * failed read all give an empty object, the failure being logged as well.
 */
#include <exception>
#include <string>

#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/log.h"

namespace irvo::wsmemory {

Json get_project_memory(std::int64_t workspace_id) {
    try {
        const Json document = document_object(read_memory_document(workspace_id));
        if (!json_is_empty(document, "project_v1")) return document["project_v1"];
    } catch (const std::exception& error) {
        log_line(std::string("[PROJECT MEM] Load error: ") + error.what());
    }
    return Json::object();
}

}  // namespace irvo::wsmemory
