/*
 * Reads the saved pack id from the pack choice file. A missing file, a missing key or a null value
 * gives nothing without a message. Failures are thrown on the way and end in one catch, which logs
 * them and also gives nothing, so a caller cannot tell the cases apart.
 */
#include <cerrno>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "backend/core/core.h"
#include "common/json/json.h"
#include "common/log.h"

namespace irvo::core {
namespace {

std::string read_text_file(const std::filesystem::path& path) {
    // On Linux a directory can be opened as a stream and fails only when read, so it is refused
    // here with a clear error.
    if (std::filesystem::is_directory(path)) {
        throw std::system_error(EISDIR, std::generic_category(), "cannot read " + path.string());
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    return text.str();
}

}  // namespace

std::optional<std::string> read_pack_from_config() {
    try {
        const std::filesystem::path path = get_pack_config_path();
        if (!std::filesystem::exists(path)) {
            return std::nullopt;
        }
        const Json config = parse_json(read_text_file(path));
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
        // Passed on as stored, neither trimmed nor checked against the known packs.
        return found->get<std::string>();
    } catch (const std::exception& error) {
        log_line(std::string("[PACK] Could not read config: ") + error.what());
        return std::nullopt;
    }
}

}  // namespace irvo::core
