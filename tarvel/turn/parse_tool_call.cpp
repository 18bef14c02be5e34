/*
 * Tries JSON first, then the literal reader, whose syntax errors become an empty result; other
 * exceptions pass through.
 */
#include "tarvel/turn/reply_tool_call.h"

namespace irvo::turn {

std::optional<Json> parse_tool_call(std::string_view json_str) {
    if (std::optional<Json> parsed = try_parse_json(json_str)) return parsed;
    try {
        return parse_lenient_literal(json_str);
    } catch (const LiteralSyntaxError&) {
        return std::nullopt;
    }
}

}  // namespace irvo::turn
