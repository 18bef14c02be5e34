/*
 * Runs one named video service for a project and shapes its answer. The path arguments are
 * replaced in the function's own copy of the values, so the service receives the confined paths
 * and the caller's JSON is unchanged.
 */
#include "tarvel/filetools/file_tools_internal.h"
#include "embrix/services/video/video.h"

namespace irvo::filetools {

Json run_project_video_tool(std::string_view service_name, std::int64_t project_id, Json values) {
    // Every path is confined (and every value checked by the service) before any program runs.
    for (const char* key : {"video_path", "audio_path", "input_path"}) {
        if (values.contains(key)) {
            values[key] = confine_tool_path(project_id, key, values[key], false);
        }
    }
    if (values.contains("video_paths")) {
        Json& paths = values["video_paths"];
        // Checked before the loop, since the items are rewritten in place.
        if (!paths.is_array()) {
            throw std::invalid_argument("video_paths must be a list of paths");
        }
        for (Json& path : paths) {
            path = confine_tool_path(project_id, "video_paths", path, false);
        }
    }
    if (values.contains("output_path")) {
        // The output path alone passes true as the last argument; the paths above pass false.
        values["output_path"] = confine_tool_path(project_id, "output_path", values["output_path"], true);
    }

    const Json answer = services::call_video_tool(std::string(service_name), values);
    // This service answers with facts and not with a file, so it has no "output_path" to read.
    if (service_name == "get_info") {
        return Json{{"ok", true}, {"info", answer.at("info")}};
    }
    return Json{{"ok", true}, {"output_path", answer.at("output_path")}};
}

}  // namespace irvo::filetools
