/*
 * Chooses a file's reader by its extension and falls back to plain text when no kind applies.
 */
#include <algorithm>

#include "common/text/utf8_decode.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

FileText read_file_text(const std::filesystem::path& file_path, std::string_view file_bytes,
                        const FileTextOptions& options) {
    const std::string extension = file_extension(file_path.string());
    const FileKind* kind = file_kind(extension);
    // Under documents_only a ".pdf" still finds its kind, but document is false there, so it goes
    // on to the plain-text reader.
    if (kind != nullptr && (kind->document || !options.documents_only)) {
        return kind->read(file_path, file_bytes, options);
    }
    FileText raw = extract_plain_text(file_path, file_bytes, options.drop_invalid_utf8, options.clean);
    // A result of type "binary" gets no warning, since it was not treated as text.
    if (!options.documents_only && raw.meta.value("type", "") == "text" &&
        std::find(kTextFileExtensions.begin(), kTextFileExtensions.end(), extension) == kTextFileExtensions.end()) {
        raw.meta["warning"] = "Unknown extension " + decode_utf8_replace(extension) + ", treated as text";
    }
    return raw;
}

}  // namespace irvo::services
