#include <sys/stat.h>

#include <exception>

#include "backend/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

std::optional<EntryStatus> inside_file_status(const std::filesystem::path& real_root, const std::string& relative,
                                              bool is_link) {
    try {
        // A link is looked at through its real path, which must stay inside the root.
        const ConfinedPath path = is_link ? confine_path(real_root, relative) : ConfinedPath{real_root, relative};
        std::optional<EntryStatus> status = confined_entry_status(path);
        if (!status || status->type == std::filesystem::file_type::symlink) return std::nullopt;
        return status;
    } catch (const std::exception&) {
        return std::nullopt;  // outside the root, a link loop, or a folder that may not be searched
    }
}

}  // namespace irvo::workspaces
