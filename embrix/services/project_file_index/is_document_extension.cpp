/*
 * Looks an extension up in kDocumentFileExtensions after lower-casing it, so letter case does not
 * matter.
 */
#include <algorithm>

#include "common/text/case_mapping.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

bool is_document_extension(std::string_view extension) {
    return std::ranges::find(kDocumentFileExtensions, to_lower(extension)) != kDocumentFileExtensions.end();
}

}  // namespace irvo::services
