/*
 * Builds the closing mark of a cut text around the caller's limit.
 */
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

std::string truncated_text_marker(std::string_view limit) {
    return "\n[...truncated: the text passed the " + std::string(limit) + "...]";
}

}  // namespace irvo::services
