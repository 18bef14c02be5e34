/*
 * Routes a chat tool call by name and turns an unknown name or any std::exception into an ok-false
 * answer, so such failures reach the caller as JSON.
 */
#include <exception>

#include "tarvel/filetools/file_tools_internal.h"
#include "tarvel/filetools/filetools.h"
#include "common/failure/failure.h"

namespace irvo::filetools {

Json _run_chat_file_tool(const std::string& tool_name, std::int64_t conversation_id, const Json& arguments) {
    try {
        if (tool_name == "write_chat_file") {
            return write_chat_file(conversation_id, arguments);
        }
        // The arguments are ignored here: the conversation id alone decides the listing.
        if (tool_name == "list_chat_files") {
            return list_chat_files(conversation_id);
        }
        return Json{{"ok", false}, {"error", "unknown_tool: " + tool_name}};
    } catch (const std::exception& failure) {
        return Json{{"ok", false}, {"error", describe_failure(failure)}};
    }
}

}  // namespace irvo::filetools
