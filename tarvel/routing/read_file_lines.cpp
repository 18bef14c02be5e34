/*
 * Loads a confined file as a vector of lines and turns a 1-based, inclusive range of them into
 * JSON records.
 */
#include "tarvel/routing/routing_internal.h"
#include "tarvel/routing/routing.h"
#include "common/text/lines.h"
#include "common/text/text_file_decoder.h"

namespace irvo::routing {

std::vector<std::string> read_file_lines(const ConfinedPath& path) {
    return splitlines(decode_text_file(read_confined_file(path, kProjectReadLimitBytes)));
}

Json numbered_lines(const std::vector<std::string>& lines, std::int64_t first, std::int64_t last) {
    Json out = Json::array();
    // Line n sits at index n - 1, so callers keep first >= 1 and last <= lines.size(); first >
    // last gives an empty array.
    for (std::int64_t n = first; n <= last; ++n) {
        out.push_back({{"n", n}, {"text", lines[static_cast<std::size_t>(n - 1)]}});
    }
    return out;
}

}  // namespace irvo::routing
