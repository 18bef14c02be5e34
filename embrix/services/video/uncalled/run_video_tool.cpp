/*
 * Wraps call_video_tool, turning any std::exception it throws into a record with success false and
 * the exception's message.
 */
#include <exception>

#include "embrix/services/video/video.h"
#include "embrix/services/video/uncalled/uncalled.h"

namespace irvo::services {

Json run_video_tool(const std::string& tool_name, const Json& args) {
    try {
        return call_video_tool(tool_name, args);
    } catch (const std::exception& failure) {
        return Json{{"success", false}, {"error", failure.what()}};
    }
}

}  // namespace irvo::services
