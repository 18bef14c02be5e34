/*
 * Runs one tool call from a table that is built once and then only read. Each row couples a tool
 * name with the parameters to read, their defaults, the required ones and a callable. A call finds
 * its row, builds a fresh object holding just the listed parameters, stops with the row's fixed
 * text if a required one is empty, and otherwise hands that object to the callable. The file tools
 * go to their own functions, while the video tools share one that takes a service name. Exceptions
 * become ok-false answers at the end.
 */
#include <exception>
#include <functional>
#include <vector>

#include "tarvel/filetools/file_tools_internal.h"
#include "tarvel/filetools/filetools.h"
#include "common/failure/failure.h"

namespace irvo::filetools {
namespace {

// One tool: the parameters it reads with their defaults (null: passed on as not given), the ones
// that must not be empty, the answer when one is, and what it runs with the values read.
struct ProjectTool {
    // A view, not a copy: the text must outlive the table, as the string literals used here do.
    std::string_view name;
    std::vector<std::pair<std::string, Json>> reads;
    std::vector<std::string> required;
    std::string missing_error;
    std::function<Json(UserId user_id, ProjectId project_id, const Json& values)> run;
};

ProjectTool video_tool(std::string_view name, std::string_view service_name,
                       std::vector<std::pair<std::string, Json>> reads, std::vector<std::string> required,
                       std::string missing_error) {
    // The lambda keeps only a view of service_name, so callers must pass text that lives as long
    // as the table, such as a literal. The user id is dropped; the project id alone is passed on.
    return {name, std::move(reads), std::move(required), std::move(missing_error),
            [service_name](UserId, ProjectId project_id, const Json& values) {
                return run_project_video_tool(service_name, project_id.value(), values);
            }};
}

const std::vector<ProjectTool>& project_tools() {
    // Built on the first call; concurrent first calls wait for that one build. If building throws,
    // the next call tries again.
    static const std::vector<ProjectTool> kTools = [] {
        const Json none;
        const std::string in_out = "input_path and output_path are required";
        std::vector<ProjectTool> tools = {
            {"list_project_files",
             {},
             {},
             "",
             [](UserId user_id, ProjectId project_id, const Json&) {
                 return list_project_files_tool(user_id, project_id);
             }},
            {"read_project_file", {{"file_id", none}}, {"file_id"}, "file_id is required", read_project_file_tool},
            {"search_project_files", {{"query", ""}}, {"query"}, "query is required", search_project_files_tool},
            {"write_project_file",
             {{"filename", none}, {"content", none}},
             {"filename", "content"},
             "filename and content are required",
             write_project_file_tool},
        };
        // The two names may differ: a call is looked up as get_video_info and run as get_info.
        tools.push_back(
            video_tool("get_video_info", "get_info", {{"video_path", none}}, {"video_path"}, "video_path is required"));
        // An absent video_paths becomes an empty array, which the required check then answers with
        // the missing text.
        tools.push_back(video_tool(
            "stitch_videos", "stitch",
            {{"video_paths", Json::array()}, {"output_path", none}, {"transition", none}, {"transition_duration", 0.5}},
            {"video_paths", "output_path"}, "video_paths and output_path are required"));
        tools.push_back(video_tool(
            "trim_video", "trim",
            {{"input_path", none}, {"output_path", none}, {"start_time", none}, {"end_time", none}, {"duration", none}},
            {"input_path", "output_path"}, in_out));
        tools.push_back(video_tool(
            "add_audio", "add_audio",
            {{"video_path", none}, {"audio_path", none}, {"output_path", none}, {"replace", false}, {"volume", 1.0}},
            {"video_path", "audio_path", "output_path"}, "video_path, audio_path, and output_path are required"));
        tools.push_back(video_tool("change_speed", "speed",
                                   {{"input_path", none}, {"output_path", none}, {"speed", 1.0}},
                                   {"input_path", "output_path"}, in_out));
        // Only the paths are required, so a call without width, height and preset still goes on,
        // with all three null.
        tools.push_back(video_tool(
            "resize_video", "resize",
            {{"input_path", none}, {"output_path", none}, {"width", none}, {"height", none}, {"preset", none}},
            {"input_path", "output_path"}, in_out));
        tools.push_back(video_tool("add_text_overlay", "text",
                                   {{"input_path", none},
                                    {"output_path", none},
                                    {"text", none},
                                    {"position", "center"},
                                    {"font_size", 48},
                                    {"font_color", "white"}},
                                   {"input_path", "output_path", "text"},
                                   "input_path, output_path, and text are required"));
        tools.push_back(video_tool(
            "apply_filter", "filter", {{"input_path", none}, {"output_path", none}, {"filter_name", none}},
            {"input_path", "output_path", "filter_name"}, "input_path, output_path, and filter_name are required"));
        tools.push_back(video_tool("extract_audio", "extract_audio",
                                   {{"input_path", none}, {"output_path", none}, {"format", "mp3"}},
                                   {"input_path", "output_path"}, in_out));
        // A call with just the two paths runs with start_time 0, duration 5, width 480 and fps 15.
        tools.push_back(video_tool("create_gif", "gif",
                                   {{"input_path", none},
                                    {"output_path", none},
                                    {"start_time", 0},
                                    {"duration", 5},
                                    {"width", 480},
                                    {"fps", 15}},
                                   {"input_path", "output_path"}, in_out));
        return tools;
    }();
    return kTools;
}

}  // namespace

Json _run_project_file_tool(const std::string& tool_name, UserId user_id, ProjectId project_id, const Json& arguments) {
    try {
        for (const ProjectTool& tool : project_tools()) {
            if (tool.name != tool_name) {
                continue;
            }
            // A key that is present keeps its value, null included; an absent one takes the default.
            Json values = Json::object();
            // Keys outside the row's list are dropped. If arguments is not an object, every
            // parameter takes its default, so a tool with required ones answers its missing text
            // while list_project_files still runs.
            for (const auto& [key, fallback] : tool.reads) {
                values[key] = arguments.is_object() && arguments.contains(key) ? arguments.at(key) : fallback;
            }
            for (const std::string& key : tool.required) {
                if (json_is_empty(values, key)) {
                    return Json{{"ok", false}, {"error", tool.missing_error}};
                }
            }
            return tool.run(user_id, project_id, values);
        }
        return Json{{"ok", false}, {"error", "unknown_tool: " + tool_name}};
    } catch (const ToolPathRefused& refused) {
        // Has to be caught ahead of std::exception, its base class: a refusal is answered as its
        // bare text, not in the debugging form below.
        return Json{{"ok", false}, {"error", refused.what()}};
    } catch (const std::exception& failure) {
        return Json{{"ok", false}, {"error", debug_text(failure)}};
    }
}

}  // namespace irvo::filetools
