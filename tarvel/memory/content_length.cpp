/*
 * Gives a message's length in characters: the row's content_chars when that is a non-negative
 * integer, otherwise a count of the content, as for a missing, null or negative value.
 */
#include "tarvel/memory/memory_internal.h"
#include "common/text/code_points.h"

namespace irvo::memory {

std::size_t content_length(const Json& row, std::string_view content) {
    const auto stored = row.find("content_chars");
    if (stored != row.end() && stored->is_number_unsigned()) return stored->get<std::size_t>();
    if (stored != row.end() && stored->is_number_integer() && stored->get<std::int64_t>() >= 0) {
        return static_cast<std::size_t>(stored->get<std::int64_t>());
    }
    return cp_length(content);
}

}  // namespace irvo::memory
