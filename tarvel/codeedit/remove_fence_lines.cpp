/*
 * Drops the fence lines of a reply and joins the other lines with line feeds.
 */
#include "tarvel/codeedit/tool_call_scan.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {

std::string remove_fence_lines(std::string_view text) {
    const std::string stripped = trim(text);
    std::string kept;
    kept.reserve(stripped.size());
    bool first = true;
    for (const std::string_view line : split_on(stripped, "\n")) {
        const std::string bare = trim(line);
        // Only the comparison uses the trimmed copy: kept lines retain their indentation, and a
        // tag such as "```cpp" stays.
        if (bare == "```" || bare == "```json") continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    return trim(kept);
}

}  // namespace irvo::codeedit
