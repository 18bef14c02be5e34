/*
 * Renders a tool's JSON result as the text the model reads. A failed result is answered first;
 * after that the tool name picks the renderer, and a tool without its own gets the result as
 * indented JSON. The find renderer is the one that goes back to the workspace: when a single file
 * matched, it reads that file too, so its content arrives in the same round.
 */
#include <vector>

#include "tarvel/turn/code_pack_rounds.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/http/http_error.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"

namespace irvo::turn {
namespace {

// The most search hits a result text lists, and the most of each hit's line it shows.
constexpr std::size_t kListedHits = 20;
constexpr std::size_t kHitTextChars = 100;

std::string text_or(const Json& record, const char* key, const std::string& fallback) {
    return json_is_empty(record, key) ? fallback : py_str(record.at(key));
}

// A file's text in a fence, headed by its path and line count.
std::string file_block(const std::string& path, const std::string& total_lines, const Json& result) {
    // `text` wins over `content`; with neither, the fence is left empty.
    const std::string text = text_or(result, "text", text_or(result, "content", ""));
    return "File: " + path + " (" + total_lines + " lines)\n\n```\n" + text + "\n```";
}

// `total_lines` of a read, "?" when missing.
std::string line_count(const Json& result) {
    return result.contains("total_lines") ? py_str(result.at("total_lines")) : "?";
}

// The single file a find matched: whole when it is small, its first lines when it is a large
// text, a note when it is binary, so that no round carries a huge or binary file to the model.
std::string found_file_text(const std::string& path, std::int64_t workspace_id) {
    // The size and the binary flag from this glance decide which read is made below, if any.
    const workspaces::FileGlance glance = workspaces::glance_code_workspace_file(workspace_id, path);
    const std::string size = std::to_string(glance.size_bytes) + " bytes";
    if (glance.binary) return "File: " + path + " (binary, " + size + "; not shown)";
    // The limit is inclusive: a file of exactly 131072 bytes (128 * 1024) is shown whole, one of
    // 131073 bytes goes on to the line window.
    if (glance.size_bytes <= kFoundFileWholeBytes) {
        const Json read = workspaces::read_code_workspace_file(workspace_id, Json{{"path", path}});
        return file_block(path, line_count(read), read);
    }

    const std::string limit = std::to_string(kFoundFileWholeBytes) + " bytes";
    Json window;
    // An HttpError from the window read becomes a note that still gives path and size; other
    // exceptions, and a failure of the whole-file read above, pass on to the caller.
    try {
        window = workspaces::read_code_workspace_file(
            workspace_id, Json{{"path", path}, {"start_line", 1}, {"end_line", kFoundFileWindowLines}});
    } catch (const HttpError& refused) {
        return "File: " + path + " (" + size + ", over the " + limit +
               " shown whole; not readable: " + py_str(refused.detail()) + ")";
    }
    std::string text = text_or(window, "text", "");
    std::string shown = "lines 1-" + (window.contains("end_line") ? py_str(window.at("end_line")) : "?");
    // The window is bounded in lines, not bytes, so long lines can still exceed the limit: 200
    // lines of 1000 bytes make 200000. The cut goes through utf8_prefix_within because a plain
    // byte cut could split a multi-byte character.
    if (text.size() > kFoundFileWholeBytes) {
        text = std::string(utf8_prefix_within(text, kFoundFileWholeBytes));
        shown = "the first " + limit + " of " + shown;
    }
    return "File: " + path + " (" + line_count(window) + " lines, " + size + ", over the " + limit +
           " shown whole: " + shown + "; read the rest with start_line and end_line)\n\n```\n" + text + "\n```";
}

std::string find_text(const Json& result, std::int64_t workspace_id) {
    const Json files = json_value_or(result, "files", Json::array());
    if (files.empty()) return "No files found matching pattern.";
    if (files.size() == 1) return found_file_text(py_str(files.at(0)), workspace_id);
    std::vector<std::string> lines;
    for (const Json& file : files) lines.push_back("- " + py_str(file));
    return "Multiple files found:\n" + join(lines, "\n");
}

std::string search_text(const Json& result) {
    const Json hits = json_value_or(result, "hits", Json::array());
    if (hits.empty()) return "No matches found.";
    // The heading counts all hits while the loop stops at kListedHits: 35 hits are announced as 35
    // matches, and the first 20 are listed.
    std::string text = "Found " + std::to_string(hits.size()) + " matches:\n";
    for (std::size_t i = 0; i < hits.size() && i < kListedHits; ++i) {
        const Json& hit = hits.at(i);
        // `path` and `line` must be present in each listed hit, since `at` throws on a missing
        // key; `text` may be missing.
        text += "\n" + py_str(hit.at("path")) + ":" + py_str(hit.at("line")) + " - " +
                cp_prefix(text_or(hit, "text", ""), kHitTextChars);
    }
    return text;
}

}  // namespace

std::string code_pack_result_text(const std::string& tool_name, const Json& result, std::int64_t workspace_id) {
    // A result without `ok` counts as failed, so a new tool must set it for its result to reach
    // the model.
    if (!json_truthy(json_value_or(result, "ok", false))) {
        return "Tool error: " + (result.contains("error") ? py_str(result.at("error")) : std::string("Unknown error"));
    }
    if (tool_name == "find_code_workspace_files") return find_text(result, workspace_id);
    if (tool_name == "read_code_workspace_file") {
        const std::string block = file_block(text_or(result, "path", "file"), line_count(result), result);
        // The note on external changes goes ahead of the file block, outside its fence.
        return json_is_empty(result, "external_changes") ? block
                                                         : py_str(result.at("external_changes")) + "\n\n" + block;
    }
    if (tool_name == "search_code_workspace") return search_text(result);
    if (tool_name == "index_code_workspace") {
        return "Workspace indexed: " + (result.contains("file_count") ? py_str(result.at("file_count")) : "0") +
               " files";
    }
    return dumps_indent2(result);
}

}  // namespace irvo::turn
