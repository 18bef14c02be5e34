/*
 * Judges a name by its last dot onwards: "a.mp3.txt" fails, a bare ".mp3" passes.
 */
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

bool is_media_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && is_media_extension(name.substr(dot));
}

}  // namespace irvo::services
