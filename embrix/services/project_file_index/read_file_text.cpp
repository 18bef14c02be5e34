#include <algorithm>

#include "common/text/utf8_decode.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

FileText read_file_text(const std::filesystem::path& file_path, std::string_view file_bytes,
                        const FileTextOptions& options) {
    const std::string extension = file_extension(file_path.string());
    if (options.documents_only && !is_document_extension(extension)) {
        return extract_plain_text(file_path, file_bytes, options.drop_invalid_utf8, options.clean);
    }
    if (is_media_extension(extension)) {
        FileText media;
        media.meta["type"] = "media";
        media.meta["chars"] = 0;
        media.meta["note"] = kMediaNote;
        return media;
    }
    if (extension == ".pdf") {
        return extract_pdf(file_path, file_bytes);
    }
    if (extension == ".docx") {
        return extract_docx(file_path, file_bytes);
    }
    if (extension == ".xlsx" || extension == ".xls") {
        return extract_workbook(file_path, file_bytes);
    }
    if (extension == ".csv") {
        return extract_csv(file_path, file_bytes);
    }
    FileText raw = extract_plain_text(file_path, file_bytes, options.drop_invalid_utf8, options.clean);
    if (raw.meta.value("type", "") == "text" &&
        std::find(kTextFileExtensions.begin(), kTextFileExtensions.end(), extension) == kTextFileExtensions.end()) {
        raw.meta["warning"] = "Unknown extension " + decode_utf8_replace(extension) + ", treated as text";
    }
    return raw;
}

}  // namespace irvo::services
