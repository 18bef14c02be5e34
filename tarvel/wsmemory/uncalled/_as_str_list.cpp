/*
 * Turns a JSON array into trimmed, non-empty texts, at most `cap` of them; anything but an array
 * gives an empty list.
 */
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "tarvel/wsmemory/uncalled/uncalled.h"
#include "common/text/white_space.h"

namespace irvo::wsmemory {

std::vector<std::string> _as_str_list(const Json& x, int cap) {
    std::vector<std::string> texts;
    if (!x.is_array()) return texts;
    for (const Json& entry : x) {
        std::string text = json_truthy(entry) ? trim(py_str(entry)) : std::string();
        if (!text.empty()) texts.push_back(std::move(text));
    }
    if (cap < 0) cap = 0;
    // The cap applies after empty texts are dropped: ["", "a", "b"] with cap 1 gives "a". A
    // negative cap acts as 0.
    if (texts.size() > static_cast<std::size_t>(cap)) texts.resize(static_cast<std::size_t>(cap));
    return texts;
}

}  // namespace irvo::wsmemory
