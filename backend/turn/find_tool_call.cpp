/*
 * Finds a tool call embedded in a model's reply: a regex decides whether one is present, then a
 * brace count cuts out its JSON text.
 */
#include "backend/turn/tool_call_text.h"
#include "common/regex/regex.h"

namespace irvo::turn {

std::optional<FoundToolCall> find_tool_call(std::string_view reply) {
    static const Regex kTrigger(R"(\{["']?tool_name["']?\s*:\s*["'](\w+)["'].*?\})", Regex::kDotAll);
    if (!kTrigger.contains_match(reply)) return std::nullopt;

    // The double-quoted key is searched for first, wherever a single-quoted one stands. An
    // unquoted key passes the regex but matches neither search, so it gives nullopt.
    std::size_t json_start = reply.find("{\"tool_name\"");
    if (json_start == std::string_view::npos) json_start = reply.find("{'tool_name");
    if (json_start == std::string_view::npos) return std::nullopt;

    FoundToolCall found;
    found.json_start = json_start;
    long brace_count = 0;
    // Counting depth keeps nested objects whole: {"tool_name":"x","parameters":{}} runs 1, 2, 1, 0
    // and stops at the last brace. If the count never returns to 0, json_str keeps its initial
    // value while json_start is set.
    for (std::size_t i = json_start; i < reply.size(); ++i) {
        if (reply[i] == '{') {
            ++brace_count;
        } else if (reply[i] == '}' && --brace_count == 0) {
            found.json_str = std::string(reply.substr(json_start, i + 1 - json_start));
            break;
        }
    }
    return found;
}

}  // namespace irvo::turn
