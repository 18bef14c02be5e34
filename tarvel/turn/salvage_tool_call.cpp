#include "tarvel/turn/reply_tool_call.h"
#include "common/regex/regex.h"
#include "common/text/code_points.h"
#include "common/text/parse_int.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The first group of the first match of `pattern`, or nothing.
std::optional<std::string> first_group(const Regex& pattern, std::string_view text) {
    if (std::optional<Match> match = pattern.search(text)) return match->str(1);
    return std::nullopt;
}

// The offset of the first character at or after `pos` that is no white space.
std::size_t skip_spaces(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_space(next_code_point(text, next))) break;
        pos = next;
    }
    return pos;
}

// The content of a write call: the text after "content": " up to the last quote that is followed
// by two closing braces (white space allowed around them); nothing when no such quote follows.
std::optional<std::string> salvage_content(std::string_view text) {
    static const Regex kContentStart(R"("content"\s*:\s*")");
    const std::optional<Match> start = kContentStart.search(text);
    if (!start) return std::nullopt;
    const std::size_t from = start->end();
    auto closes_call = [&](std::size_t quote) {
        std::size_t i = quote + 1;
        for (int braces = 0; braces < 2; ++braces) {
            i = skip_spaces(text, i);
            if (i >= text.size() || text[i] != '}') return false;
            ++i;
        }
        return true;
    };
    for (std::size_t quote = text.rfind('"'); quote != std::string_view::npos && quote >= from;
         quote = quote == 0 ? std::string_view::npos : text.rfind('"', quote - 1)) {
        if (closes_call(quote)) return std::string(text.substr(from, quote - from));
    }
    return std::nullopt;
}

}  // namespace

Json salvage_tool_call(std::string_view json_str, std::int64_t project_id) {
    static const Regex kToolName(R"re("tool_name"\s*:\s*"([^"]+)")re");
    static const Regex kFilename(R"re("filename"\s*:\s*"([^"]+)")re");
    static const Regex kProjectId(R"("project_id"\s*:\s*([0-9]+))");

    Json parameters = Json::object();
    const std::optional<std::string> digits = first_group(kProjectId, json_str);
    const std::optional<std::int64_t> written_id = digits ? try_parse_int(*digits) : std::nullopt;
    parameters["project_id"] = written_id.value_or(project_id);
    parameters["filename"] = first_group(kFilename, json_str).value_or("document.txt");
    parameters["content"] = salvage_content(json_str).value_or("");
    return Json{{"tool_name", first_group(kToolName, json_str).value_or("")}, {"parameters", parameters}};
}

}  // namespace irvo::turn
