/*
 * Builds the output path for a generated document, and refuses the base name before it is joined
 * to the folder.
 */
#include "common/files/files.h"
#include "common/text/py_repr.h"
#include "embrix/services/documents/documents_internal.h"
#include "embrix/services/documents/documents.h"

namespace irvo::services {

std::filesystem::path generated_output_path(std::string_view base_name, std::string_view extension) {
    if (!is_plain_file_name(base_name)) {
        throw DocumentError("Invalid output name " + py_repr_text(base_name) +
                            ": it must be a plain file name, without folders, inside the generated-documents folder.");
    }
    // The extension is appended as text, so a dot in the base name survives: "offer.v2" gives
    // "offer.v2.docx".
    return document_folders().GENERATED_DOCS_DIR / (std::string(base_name) + std::string(extension));
}

}  // namespace irvo::services
