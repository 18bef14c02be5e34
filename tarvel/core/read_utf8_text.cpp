/*
 * Reads a whole file as text, decoding strictly before the line ends are made uniform.
 */
#include "tarvel/core/core.h"
#include "common/files/files.h"
#include "common/text/lines.h"
#include "common/text/utf8_decode.h"

namespace irvo::core {

std::string read_utf8_text(const std::filesystem::path& path) {
    return universal_newlines(decode_utf8_strict(read_file_bytes(path)));
}

}  // namespace irvo::core
