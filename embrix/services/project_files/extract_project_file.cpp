/*
 * Prepares what an index row needs from a file's bytes, without a database: size, hash, text and
 * metadata. The hash is taken from the bytes as given, not from the temporary copy.
 */
#include <tuple>

#include "common/files/files.h"
#include "embrix/services/project_files/project_files.h"

namespace irvo::services {

ProjectFileExtract extract_project_file(const std::string& filename, std::string_view file_bytes,
                                        const Json& extra_metadata) {
    ProjectFileExtract extract;
    extract.size_bytes = file_bytes.size();
    extract.sha256 = compute_sha256(file_bytes);
    {
        // The extractors see a file with the upload's extension; it goes when extraction ends.
        const SuffixedTempFile copy(file_bytes, file_extension(filename), "irvo-index-");
        std::tie(extract.text, extract.metadata) = extract_text_from_file(copy.path(), file_bytes);
    }
    // Runs after the extraction, so an extra key replaces an extracted one of the same name; a
    // value that is not an object is ignored.
    if (extra_metadata.is_object()) {
        for (const auto& [key, value] : extra_metadata.items()) {
            extract.metadata[key] = value;
        }
    }
    return extract;
}

}  // namespace irvo::services
