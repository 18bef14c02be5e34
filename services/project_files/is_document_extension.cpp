/*
 * Looks an extension up in the list of document extensions, lower-casing the argument first
 * because the comparison is exact.
 */
#include "common/text/text.h"
#include "services/services.h"

namespace irvo::services {

bool is_document_extension(std::string_view extension) {
    const std::string lower = to_lower(extension);
    for (const std::string_view known : DOCUMENT_FILE_EXTENSIONS) {
        if (lower == known) return true;
    }
    return false;
}

}  // namespace irvo::services
