#include <exception>

#include "tarvel/filetools/file_tools_internal.h"
#include "common/log.h"
#include "embrix/services/documents/documents.h"

namespace irvo::filetools {
namespace {

// The name with every occurrence of `part` removed.
std::string without(std::string name, const std::string& part) {
    for (std::size_t at = name.find(part); at != std::string::npos; at = name.find(part, at)) {
        name.erase(at, part.size());
    }
    return name;
}

}  // namespace

Json list_chat_files(std::int64_t conversation_id) {
    const std::string prefix = chat_file_prefix(conversation_id);
    Json files = Json::array();
    try {
        // In the order the folder yields its entries. A link is not one of the chat's files.
        for (const auto& entry : std::filesystem::directory_iterator(services::document_folders().GENERATED_DOCS_DIR)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix) || entry.symlink_status().type() != std::filesystem::file_type::regular) {
                continue;
            }
            const auto size = static_cast<std::int64_t>(entry.file_size());
            files.push_back(Json{
                {"filename", without(name, prefix)}, {"full_name", name}, {"url", "/static/" + name}, {"size", size}});
        }
    } catch (const std::exception& failure) {
        log_line(std::string("[CHAT FILE] list error: ") + failure.what());
    }
    return Json{{"ok", true}, {"files", std::move(files)}};
}

}  // namespace irvo::filetools
