/*
 * Drops the stamp from confined_entry_status, so absence and errors are answered as they are
 * there.
 */
#include "common/files/files.h"

namespace irvo {

std::optional<std::filesystem::file_type> confined_entry_type(const ConfinedPath& path) {
    const std::optional<EntryStatus> status = confined_entry_status(path);
    if (!status) return std::nullopt;
    return status->type;
}

}  // namespace irvo
