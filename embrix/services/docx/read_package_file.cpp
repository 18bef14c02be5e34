/*
 * Loads a whole archive file into memory through a read capped at the archive limit, and refuses a
 * file cut off there.
 */
#include "common/files/files.h"
#include "embrix/services/docx/docx.h"

namespace irvo::docx {

std::string read_package_file(const std::filesystem::path& path, const ArchiveLimits& limits) {
    FilePrefix file = read_file_prefix(path, limits.max_archive_bytes);
    if (file.truncated) {
        throw DocxError("the archive is larger than " + std::to_string(limits.max_archive_bytes) + " bytes");
    }
    return std::move(file.bytes);
}

}  // namespace irvo::docx
