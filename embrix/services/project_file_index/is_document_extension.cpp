#include <algorithm>

#include "common/text/text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

bool is_document_extension(std::string_view extension) {
    return std::ranges::find(DOCUMENT_FILE_EXTENSIONS, to_lower(extension)) != DOCUMENT_FILE_EXTENSIONS.end();
}

}  // namespace irvo::services
