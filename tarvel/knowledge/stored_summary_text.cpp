/*
 * Turns a reply into the text to store: a JSON object is serialised anew, while anything else,
 * even a valid JSON list, is only trimmed.
 */
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/text/white_space.h"

namespace irvo::knowledge {

std::string stored_summary_text(std::string_view reply) {
    const std::optional<Json> parsed = try_parse_json(reply);
    if (parsed && parsed->is_object()) {
        return dumps_spaced(*parsed);
    }
    return trim(reply);
}

}  // namespace irvo::knowledge
