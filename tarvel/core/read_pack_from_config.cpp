/*
 * Reads the saved pack id from the config file; a file that cannot be read or parsed is logged and
 * counts as no saved choice.
 */
#include <exception>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "common/log.h"

namespace irvo::core {

std::optional<std::string> read_pack_from_config() {
    try {
        const std::filesystem::path path = get_pack_config_path();
        if (!std::filesystem::exists(path)) {
            // A missing file, a missing key and a null are ordinary and return silently; wrong
            // types throw to reach the log line below.
            return std::nullopt;
        }
        const Json config = parse_json(read_file_bytes(path));
        if (!config.is_object()) {
            throw std::runtime_error("the pack config is not a JSON object");
        }
        const auto found = config.find("active_pack_id");
        if (found == config.end() || found->is_null()) {
            return std::nullopt;
        }
        if (!found->is_string()) {
            throw std::runtime_error("active_pack_id is not a text: " + found->dump());
        }
        // Returned as stored: trimming, lower case and the check against the known packs come in
        // resolve_pack_id.
        return found->get<std::string>();
    } catch (const std::exception& error) {
        log_line(std::string("[PACK] Could not read config: ") + error.what());
        return std::nullopt;
    }
}

}  // namespace irvo::core
