#include <exception>

#include "tarvel/core/core.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "common/log.h"

namespace irvo::core {

bool write_pack_to_config(const std::string& pack_id) {
    try {
        const std::filesystem::path path = get_pack_config_path();
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        // One member, one space after the colon, no line break at the end. The new text replaces
        // the file whole or not at all: a failed save keeps the earlier choice readable.
        write_file_atomically(path, dumps_ascii(Json::object({{"active_pack_id", pack_id}})));
        log_line("[PACK] Saved pack config: " + pack_id);
        return true;
    } catch (const std::exception& error) {
        log_line(std::string("[PACK] Could not write config: ") + error.what());
        return false;
    }
}

}  // namespace irvo::core
