#pragma once

// Pieces of the chat-file and project-file tool executors.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::filetools {

// ---------------------------------------------------------------------------------------------
// Chat files: documents in GENERATED_DOCS_DIR whose names begin with their conversation's prefix.

// The requested name with every character that is not a letter, digit or combining mark of any
// script (is_file_name_letter, as the upload names keep them), "_", "-" or "." replaced by one "_"
// (one for one; "." and ".." stay). Never holds a separator.
std::string chat_file_safe_name(std::string_view requested_name);

// "chat_<conversation id>_": the start of every stored name of the conversation.
std::string chat_file_prefix(std::int64_t conversation_id);

// The folder of GENERATED_DOCS_DIR that keeps, per stored chat file, the name it was requested
// under (one small file named as the stored file, holding that name).
inline constexpr const char* kChatFileNamesFolder = ".chat_file_names";

// The name a write requested as `requested_name` (trimmed) in conversation `conversation_id` is
// stored under, given `wanted`, the stored name its safe name gives (prefix, safe name, and the
// extension the file is written with): `wanted` when nothing is there or what is there was
// requested under the very same name; otherwise the first "<stem>_<n><extension>" (n = 2, 3, ...,
// kMaxNumberedNames; cut by fit_file_name) that is. So writing one name again replaces its file, and two names
// that clean alike never replace each other's. A file written before requested names were kept
// sits at its plain stored name and is taken by every name that cleans to it, as before. Keeps
// the requested name for the name it answers; claims of one conversation take turns. Throws
// std::system_error when the kept names cannot be read or written, or when all names are taken.
std::string claim_chat_file_name(std::int64_t conversation_id, const std::string& requested_name,
                                 const std::string& wanted);

// write_chat_file: {"ok", "filename", "url", "type"[, "note"]} or {"ok": false, "error"}.
Json write_chat_file(std::int64_t conversation_id, const Json& arguments);

// Writes the content as a DOCX at `path` (replacing a file there in one step): "# ", "## " and
// "### " lines become headings of levels 1 to 3, other non-blank lines paragraphs, each line
// trimmed first.
void write_chat_docx(const std::filesystem::path& path, std::string_view content);

// list_chat_files: {"ok": true, "files": [{"filename", "full_name", "url", "size"}]}.
Json list_chat_files(std::int64_t conversation_id);

// ---------------------------------------------------------------------------------------------
// Project files and videos

// A path argument that the tool refuses: what() is the text answered to the model.
class ToolPathRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tool parameter that must be text, whatever it holds (no empty value stands for ""). Throws
// std::invalid_argument "<key> must be text" for any other value.
const std::string& tool_text_value(std::string_view key, const Json& value);

// The path argument `key` of a video tool as the real path (links resolved) that it names inside
// the project's folder; relative paths count from the working folder. For an output the last
// component is kept as named and must not be a symbolic link. Throws ToolPathRefused naming the
// parameter when the path lies outside the project folder (or is the folder itself), and
// std::invalid_argument when the value is not text.
std::string confine_tool_path(std::int64_t project_id, std::string_view key, const Json& value, bool output);

// The four project-file tools over the project-file index; `values` holds the tool's read
// parameters, the required ones present and not empty.
Json list_project_files_tool(UserId user_id, ProjectId project_id);
Json read_project_file_tool(UserId user_id, ProjectId project_id, const Json& values);
Json search_project_files_tool(UserId user_id, ProjectId project_id, const Json& values);
Json write_project_file_tool(UserId user_id, ProjectId project_id, const Json& values);

// Runs the video service operation `service_name` (see services::call_video_tool) with `values`,
// after confining every path argument to the project's folder: {"ok": true, "info"} for
// "get_info", {"ok": true, "output_path"} for the others. Failures are thrown.
Json run_project_video_tool(std::string_view service_name, std::int64_t project_id, Json values);

}  // namespace irvo::filetools
