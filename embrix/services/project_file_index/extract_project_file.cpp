#include <filesystem>
#include <optional>
#include <tuple>

#include "common/files/files.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

ProjectFileExtract extract_project_file(const std::string& filename, std::string_view file_bytes,
                                        const Json& extra_metadata) {
    ProjectFileExtract extract;
    extract.size_bytes = file_bytes.size();
    extract.sha256 = compute_sha256(file_bytes);
    {
        // The readers take the bytes and the extension the path shows; only when there are no
        // bytes do they read the file, so only then is a copy written (it goes when extraction
        // ends). The path the readers are shown is named as that copy would be.
        const std::string extension = file_extension(filename);
        std::optional<SuffixedTempFile> copy;
        if (file_bytes.empty()) {
            copy.emplace(file_bytes, extension, "irvo-index-");
        }
        const std::filesystem::path path =
            copy ? copy->path() : std::filesystem::path(fit_file_name("irvo-index-upload" + extension));
        if (extension == ".pdf") {
            // Its ingestion reads the same text: it is not read from the PDF again.
            FileText read;
            std::tie(extract.text, extract.metadata) = extract_text_from_file(path, file_bytes, {}, &read);
            if (!extract.metadata.contains("error")) {
                remember_file_text(extract.sha256, extension, read);
            }
        } else {
            std::tie(extract.text, extract.metadata) = extract_text_from_file(path, file_bytes);
        }
    }
    if (extra_metadata.is_object()) {
        for (const auto& [key, value] : extra_metadata.items()) {
            extract.metadata[key] = value;
        }
    }
    return extract;
}

}  // namespace irvo::services
