/*
 * Answers any tool name with an unknown_tool error object and ignores the other arguments.
 */
#include "backend/filetools/filetools.h"

namespace irvo::filetools {

Json _run_chat_file_tool(const std::string& tool_name, std::int64_t, std::int64_t, const Json&) {
    return Json{{"ok", false}, {"error", "unknown_tool: " + tool_name}};
}

}  // namespace irvo::filetools
