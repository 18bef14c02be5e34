/*
 * Cleans a list of texts and keeps its leading distinct ones within limits on item length, total
 * length and count, with lengths in characters. The list's order is kept, and the first spelling
 * of a duplicate wins.
 */
#include <set>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {

std::vector<std::string> _compact_items(const std::vector<std::string>& items, const CompactLimits& limits) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    std::size_t total = 0;
    for (const std::string& raw : items) {
        std::string item = collapse_white_space(decode_utf8_replace(raw));
        if (item.empty()) {
            continue;
        }
        // With a limit of 10, a 14-character item becomes its first 9 characters plus the
        // ellipsis; rtrim may shorten it further.
        if (cp_length(item) > static_cast<std::size_t>(std::max(limits.max_item_chars, 0))) {
            item = rtrim(cp_slice(item, 0, std::ptrdiff_t{limits.max_item_chars} - 1)) + "\u2026";
        }
        // Compared after the cut, so two long items that differ only past the limit count as one.
        if (!seen.insert(to_lower(item)).second) {
            continue;
        }
        const std::size_t length = cp_length(item);
        // Ends the list at the first item that does not fit, even if a later, shorter one would.
        if (total + length > static_cast<std::size_t>(std::max(limits.max_total_chars, 0))) {
            break;
        }
        out.push_back(std::move(item));
        total += length;
        if (out.size() >= static_cast<std::size_t>(std::max(limits.max_items, 0))) {
            break;
        }
    }
    return out;
}

}  // namespace irvo::memory
