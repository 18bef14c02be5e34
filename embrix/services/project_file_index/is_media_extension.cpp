#include <algorithm>

#include "common/text/text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

bool is_media_extension(std::string_view extension) {
    return std::ranges::find(MEDIA_FILE_EXTENSIONS, to_lower(extension)) != MEDIA_FILE_EXTENSIONS.end();
}

}  // namespace irvo::services
