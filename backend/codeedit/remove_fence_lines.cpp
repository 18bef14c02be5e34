/*
 * Drops the lines that hold nothing but a code fence and keeps the rest in order.
 */
#include "backend/codeedit/tool_call_text.h"
#include "common/text/text.h"

namespace irvo::codeedit {

std::string remove_fence_lines(std::string_view text) {
    const std::string stripped = trim(text);
    const std::string_view all(stripped);
    std::string kept;
    kept.reserve(all.size());
    bool first = true;
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos) end = all.size();
        const std::string_view line = all.substr(start, end - start);
        start = end + 1;
        const std::string bare = trim(line);
        // Only a whole line counts, blanks around it aside: "```cpp" stays, as does a fence with
        // text beside it.
        if (bare == "```" || bare == "```json") continue;
        if (!first) kept += '\n';
        kept += line;
        first = false;
    }
    // Dropping a fence can leave blank lines at either end, hence the second trim.
    return trim(kept);
}

}  // namespace irvo::codeedit
