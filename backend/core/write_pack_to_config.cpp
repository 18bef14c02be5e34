#include <cerrno>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include "backend/core/core.h"
#include "common/json/json.h"
#include "common/log.h"

namespace irvo::core {

void write_pack_to_config(const std::string& pack_id) {
    // Concurrent switches each rewrite the whole file; one at a time, so that a shorter text
    // written over a longer one cannot leave the longer one's tail behind.
    static std::mutex writing;
    const std::lock_guard lock(writing);
    try {
        const std::filesystem::path path = get_pack_config_path();
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        // One member, one space after the colon, no line break at the end.
        const std::string text = dumps_ascii(Json::object({{"active_pack_id", pack_id}}));
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) {
            throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
        }
        out << text;
        out.close();
        if (!out) {
            throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
        }
        log_line("[PACK] Saved pack config: " + pack_id);
    } catch (const std::exception& error) {
        log_line(std::string("[PACK] Could not write config: ") + error.what());
    }
}

}  // namespace irvo::core
