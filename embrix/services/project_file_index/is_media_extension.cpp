/*
 * Looks an extension up in kMediaFileExtensions after lower-casing it: ".MP4" matches, "mp4" does
 * not.
 */
#include <algorithm>

#include "common/text/case_mapping.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

bool is_media_extension(std::string_view extension) {
    return std::ranges::find(kMediaFileExtensions, to_lower(extension)) != kMediaFileExtensions.end();
}

}  // namespace irvo::services
