/*
 * Reads a pack's persona.md from the packs folder beside the library and turns a failure into an
 * empty text and a log line.
 */
#include <exception>
#include <system_error>

#include "tarvel/core/core.h"
#include "common/log.h"
#include "common/text/py_repr.h"
#include "common/text/white_space.h"

namespace irvo::core {

std::string load_pack_persona_text(const std::string& pack_id) {
    try {
        const std::filesystem::path path = library_folder_as_named() / "packs" / pack_id / "persona.md";
        // With an error code, exists does not throw on a file system error: the log shows false
        // and the read is still tried.
        std::error_code ignored;
        const bool exists = std::filesystem::exists(path, ignored);
        log_line("[DEBUG PERSONA] Trying to load: " + path.string() + ", exists: " + std::string(bool_text(exists)));
        return trim(read_utf8_text(path));
    } catch (const std::exception& error) {
        log_line(std::string("[DEBUG PERSONA] Failed: ") + error.what());
        return {};
    }
}

}  // namespace irvo::core
