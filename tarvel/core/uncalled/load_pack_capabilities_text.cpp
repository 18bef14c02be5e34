/*
 * Reads a pack's capabilities.md from the same folder as its persona.
 */
#include "tarvel/core/uncalled/uncalled.h"

#include <exception>

#include "tarvel/core/core.h"
#include "common/text/white_space.h"

namespace irvo::core {

std::string load_pack_capabilities_text(const std::string& pack_id) {
    try {
        return trim(read_utf8_text(library_folder_as_named() / "packs" / pack_id / "capabilities.md"));
    } catch (const std::exception&) {
        // A caller cannot tell a missing file from a blank one.
        return {};
    }
}

}  // namespace irvo::core
