#include <algorithm>
#include <map>
#include <string>

#include "tarvel/codeedit/tool_call_scan.h"
#include "common/log.h"
#include "common/regex/regex.h"
#include "common/text/parse_int.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {
namespace {

// Each form's element is found by its opening part; its text then runs to the first closing tag
// after it, as a lazy `(.*?)</tag>` would take it. Looking the closing tags up instead of
// matching lazily keeps a reply full of unclosed elements linear.

void put_argument(Json& arguments, const std::string& key, std::string_view raw) {
    const std::string value = trim(raw);
    if (key == "workspace_id") {
        arguments[key] = parse_int(value);  // std::invalid_argument for letters
    } else {
        arguments[key] = value;
    }
}

// `<(\w+)>(.*?)</\1>`, every match left to right, inside one form-1 parameters element.
Json form1_arguments(std::string_view body) {
    static const Regex kOpen(R"(<(\w+)>)");
    static const Regex kClose(R"(</(\w+)>)");
    std::map<std::string, std::vector<std::size_t>, std::less<>> closings;  // name -> positions
    for (const Match& close : kClose.find_iter(body)) closings[close.str(1)].push_back(close.start());

    Json arguments = Json::object();
    const CheckedSubject subject(body);
    std::size_t pos = 0;
    while (auto open = kOpen.search(subject, pos)) {
        const std::string name = open->str(1);
        const auto found = closings.find(name);
        std::vector<std::size_t>::const_iterator close;
        if (found == closings.end() || (close = std::lower_bound(found->second.begin(), found->second.end(),
                                                                 open->end())) == found->second.end()) {
            pos = open->start() + 1;
            continue;
        }
        put_argument(arguments, name, body.substr(open->end(), *close - open->end()));
        pos = *close + name.size() + 3;
    }
    return arguments;
}

// `<parameter\s+name="(\w+)">(.*?)</parameter>`, every match, inside one form-2 element.
Json form2_arguments(std::string_view body) {
    static const Regex kOpen(R"re(<parameter\s+name="(\w+)">)re");
    constexpr std::string_view kClose = "</parameter>";
    Json arguments = Json::object();
    const CheckedSubject subject(body);
    std::size_t pos = 0;
    while (auto open = kOpen.search(subject, pos)) {
        const std::size_t close = body.find(kClose, open->end());
        if (close == std::string_view::npos) break;  // no later element can close either
        put_argument(arguments, open->str(1), body.substr(open->end(), close - open->end()));
        pos = close + kClose.size();
    }
    return arguments;
}

// Every element that `open_pattern` starts and `close_tag` ends, as (name, body) in text order.
std::vector<std::pair<std::string, std::string_view>> elements(const CheckedSubject& reply, const Regex& open_pattern,
                                                               std::string_view close_tag) {
    std::vector<std::pair<std::string, std::string_view>> found;
    const std::string_view text = reply.text();
    std::size_t pos = 0;
    while (auto open = open_pattern.search(reply, pos)) {
        const std::size_t close = text.find(close_tag, open->end());
        if (close == std::string_view::npos) break;
        found.emplace_back(open->str(1), text.substr(open->end(), close - open->end()));
        pos = close + close_tag.size();
    }
    return found;
}

}  // namespace

std::vector<ToolCall> extract_xml_tool_calls(std::string_view reply) {
    static const Regex kForm1(R"(<tool_name>(\w+)</tool_name>\s*<tool_parameters>)");
    static const Regex kForm2(R"re(<invoke\s+name="(\w+)">)re");
    const CheckedSubject subject(reply);
    std::vector<ToolCall> calls;
    for (const auto& [name, body] : elements(subject, kForm1, "</tool_parameters>")) {
        calls.push_back({name, form1_arguments(body)});
        log_line("[DEBUG EXTRACT] Parsed XML format 1: " + name);
    }
    for (const auto& [name, body] : elements(subject, kForm2, "</invoke>")) {
        calls.push_back({name, form2_arguments(body)});
        log_line("[DEBUG EXTRACT] Parsed XML format 2: " + name);
    }
    return calls;
}

}  // namespace irvo::codeedit
