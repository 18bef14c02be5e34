/*
 * Lists, reads, searches and writes a project's files for tool calls, turning the results of the
 * project file services into JSON answers. Argument values pass through a check of their type
 * first, and one of the wrong type throws. A file that does not exist and a name with folders in
 * it come back as "ok": false with an error text instead. Listing also looks on disk, to add the
 * path of the kept copy to media files.
 */
#include <stdexcept>

#include "tarvel/filetools/file_tools_internal.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/files/files.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::filetools {
namespace {

const DbFunc db_func = storage::db;

// The file types whose uploads the project store also keeps in the project's media folder.
bool is_media_type(const Json& file_type) {
    // The type is held without its dot, so "mp4" is asked about as ".mp4".
    return file_type.is_string() && services::is_media_extension("." + file_type.get<std::string>());
}

// <project folder>/media/<filename> when a regular file is there.
std::optional<std::string> media_copy(std::int64_t project_id, const Json& filename) {
    // The name comes out of a listing entry and may be missing or not text; either way the file
    // just gets no path.
    if (!filename.is_string() || !is_plain_file_name(filename.get<std::string>())) {
        return std::nullopt;
    }
    const std::string name = filename.get<std::string>();
    const std::filesystem::path folder = services::project_dir(project_id);
    try {
        const ConfinedPath copy = projects::_safe_resolve_under(folder, "media/" + name);
        // A folder or other entry of that name does not count as the copy, only a regular file.
        if (confined_entry_type(copy) != std::filesystem::file_type::regular) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        return std::nullopt;  // no project folder, or the name leads out of it
    }
    return (folder / "media" / name).string();
}

// The file id as a whole number (see irvo::whole_number); true and false are no ids.
std::int64_t file_id_number(const Json& value) {
    if (value.is_boolean()) {
        throw std::invalid_argument("file_id must be a whole number, not " + py_repr(value));
    }
    return whole_number(value);
}

}  // namespace

Json list_project_files_tool(UserId user_id, ProjectId project_id) {
    Json files = services::list_project_files(db_func, user_id, project_id);
    for (Json& file : files) {
        if (is_media_type(file.value("file_type", Json("")))) {
            // An entry without a copy on disk stays in the list, only without "stored_path".
            if (const auto stored_path = media_copy(project_id.value(), file.value("filename", Json()))) {
                file["stored_path"] = *stored_path;
            }
        }
    }
    return Json{{"ok", true}, {"files", std::move(files)}};
}

Json read_project_file_tool(UserId user_id, ProjectId project_id, const Json& values) {
    const std::int64_t file_id = file_id_number(values.at("file_id"));
    const Json file = services::get_project_file(db_func, user_id, project_id, file_id);
    // A null row means that this user and project have no file of that id.
    if (file.is_null()) {
        return Json{{"ok", false}, {"error", "File not found"}};
    }
    // The fallback covers only an absent key; a key holding null still gives null, which is why
    // the answer below tests for it again.
    const Json text = file.value("extracted_text", Json(""));
    return Json{{"ok", true},
                {"file_id", file.at("id")},
                {"filename", file.at("filename")},
                {"file_type", file.at("file_type")},
                {"text", text.is_null() ? Json("") : text}};
}

Json search_project_files_tool(UserId user_id, ProjectId project_id, const Json& values) {
    // The reference points into values, so it holds only as long as values does.
    const std::string& query = tool_text_value("query", values.at("query"));
    return Json{{"ok", true},
                {"results", services::search_project_files(db_func, nullptr, user_id, project_id, query)}};
}

Json write_project_file_tool(UserId user_id, ProjectId project_id, const Json& values) {
    const std::string& filename = tool_text_value("filename", values.at("filename"));
    const std::string& content = tool_text_value("content", values.at("content"));
    // Refused here as an answer the tool's caller can read, before the service is asked to write.
    if (!is_plain_file_name(filename)) {
        return Json{{"ok", false}, {"error", "filename must be a plain file name, without folders: " + filename}};
    }
    return Json{{"ok", true}, {"file", services::write_project_file(db_func, user_id, project_id, filename, content)}};
}

}  // namespace irvo::filetools
