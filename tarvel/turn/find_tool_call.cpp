#include "tarvel/turn/reply_tool_call.h"
#include "common/regex/regex.h"

namespace irvo::turn {

std::optional<FoundToolCall> find_tool_call(std::string_view reply) {
    // White space may follow the opening brace: a pretty-printed call is a call like a compact one.
    static const Regex kTrigger(R"(\{\s*["']?tool_name["']?\s*:\s*["'](\w+)["'].*?\})", Regex::kDotAll);
    static const Regex kDoubleQuoted(R"(\{\s*"tool_name")");
    static const Regex kSingleQuoted(R"(\{\s*'tool_name)");
    // A match ends at a closing brace, so only the text up to the last one can hold it; leaving
    // out the rest keeps a long reply of unclosed calls from being scanned once per call.
    const std::size_t last_brace = reply.rfind('}');
    if (last_brace == std::string_view::npos || !kTrigger.contains_match(reply.substr(0, last_brace + 1))) {
        return std::nullopt;
    }

    std::optional<Match> opening = kDoubleQuoted.search(reply);
    if (!opening) opening = kSingleQuoted.search(reply);
    if (!opening) return std::nullopt;
    const std::size_t json_start = opening->start();

    FoundToolCall found;
    found.json_start = json_start;
    long brace_count = 0;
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
