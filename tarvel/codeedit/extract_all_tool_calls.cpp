#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarvel/codeedit/tool_call_scan.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/py_repr.h"
#include "common/text/utf8_decode.h"

namespace irvo::codeedit {
namespace {

constexpr std::string_view kNeedle = R"({"tool_name")";
constexpr std::string_view kTag = "[DEBUG EXTRACT] ";
constexpr std::size_t kNoEnd = std::string::npos;
// The most of the reply its debug lines show.
constexpr std::size_t kLoggedReplyChars = 100;

void log(const std::string& message) {
    log_line(std::string(kTag) + message);
}

// Code-point positions of byte offsets that never go back, counted in one pass.
class CodePointCounter {
public:
    explicit CodePointCounter(std::string_view text) : text_(text) {}
    std::size_t at(std::size_t offset) {
        while (byte_ < offset) {
            next_code_point(text_, byte_);
            ++count_;
        }
        return count_;
    }

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::size_t count_ = 0;
};

// Finds where the object that opens at a "{" ends: its braces counted outside strings, a
// backslash escaping the next character inside strings and out. A walk that reaches the text's
// end without closing also tells the end of every call object it passed outside a string
// (a walk from there would see the same characters the same way), so no text is walked again
// for them and many unclosed objects cost one pass, not one pass each.
class ObjectEnds {
public:
    explicit ObjectEnds(std::string_view text) : text_(text) {}

    std::size_t end_of(std::size_t start) {
        if (auto known = known_.find(start); known != known_.end()) return known->second;
        std::vector<std::pair<std::size_t, std::size_t>> open_calls;    // (position, depth) of calls not yet closed
        std::vector<std::pair<std::size_t, std::size_t>> closed_calls;  // (position, end)
        std::size_t depth = 0;
        bool in_string = false;
        bool escape = false;
        for (std::size_t pos = start; pos < text_.size(); ++pos) {
            const char c = text_[pos];
            if (escape) {
                escape = false;
            } else if (c == '\\') {
                escape = true;
            } else if (c == '"') {
                in_string = !in_string;
            } else if (in_string) {
                continue;
            } else if (c == '{') {
                ++depth;
                if (text_.compare(pos, kNeedle.size(), kNeedle) == 0) open_calls.emplace_back(pos, depth);
            } else if (c == '}') {
                if (--depth == 0) return pos;
                if (open_calls.back().second == depth + 1) {
                    closed_calls.emplace_back(open_calls.back().first, pos);
                    open_calls.pop_back();
                }
            }
        }
        for (const auto& [at, end] : closed_calls) known_.emplace(at, end);
        for (const auto& [at, depth_at] : open_calls) known_.emplace(at, kNoEnd);
        return kNoEnd;
    }

private:
    std::string_view text_;
    std::unordered_map<std::size_t, std::size_t> known_;
};

// The record of one call object, or nullopt with the parser's complaint logged.
std::optional<ToolCall> parse_call(std::string_view object_text) {
    Json object;
    try {
        object = parse_json(object_text);
    } catch (const JsonParseError& error) {
        // The parser may quote a cut character; the line stays valid UTF-8.
        log("Parse error: " + decode_utf8_replace(error.what()));
        return std::nullopt;
    }
    ToolCall call;
    call.name = object["tool_name"];
    call.arguments = object.contains("parameters") ? object["parameters"] : Json::object();
    log("Parsed tool: " + py_str(call.name));
    return call;
}

// The reply cut to kMaxReplyBytes at a character boundary.
std::string_view bounded(std::string_view reply) {
    if (reply.size() <= ToolCallExtractor::kMaxReplyBytes) return reply;
    std::size_t cut = ToolCallExtractor::kMaxReplyBytes;
    while (cut > 0 && (static_cast<unsigned char>(reply[cut]) & 0xC0) == 0x80) --cut;
    return reply.substr(0, cut);
}

}  // namespace

std::vector<ToolCall> ToolCallExtractor::extract_all_tool_calls(std::string_view response_text) const {
    std::string repaired;
    if (!is_valid_utf8(response_text)) {
        repaired = decode_utf8_replace(response_text);
        response_text = repaired;
    }
    const std::string_view reply = bounded(response_text);
    const std::string fenced = remove_fence_lines(reply);
    const CompactText compact(fenced);
    const std::string_view text = compact.text();

    log("Called with " + std::to_string(cp_length(response_text)) +
        " chars, starts with: " + cp_prefix(response_text, kLoggedReplyChars));
    log("After strip, text starts with: " + cp_prefix(text, kLoggedReplyChars));
    log("Checking for tool_name in text: " + std::string(bool_text(text.find(kNeedle) != std::string_view::npos)));

    std::vector<ToolCall> calls;
    const std::size_t total = cp_length(text);
    CodePointCounter position(text);
    ObjectEnds ends(text);
    std::size_t cut = 0;  // the scan has consumed the text before this offset
    std::size_t cut_position = 0;
    for (std::size_t start = text.find(kNeedle); start != std::string_view::npos; start = text.find(kNeedle, cut)) {
        log("Found at index " + std::to_string(position.at(start) - cut_position));
        const char before = start > cut ? text[start - 1] : ' ';
        if (before != '\n' && before != '\r' && before != ' ') {
            log("Skipping - looks like documentation, not a tool call");
            cut = start + 1;
            cut_position = position.at(cut);
            continue;
        }
        const std::size_t end = ends.end_of(start);
        if (end == kNoEnd) {
            log("No end_idx, skipping ahead");
            cut = start + 1;
            cut_position = position.at(cut);
            continue;
        }
        const std::size_t from = compact.original_offset(start);
        const std::size_t to = compact.original_offset(end);
        if (auto call = parse_call(std::string_view(fenced).substr(from, to - from + 1))) {
            calls.push_back(std::move(*call));
        }
        cut = end + 1;
        cut_position = position.at(cut);
        log("Advanced, remaining text: " + std::to_string(total - cut_position) + " chars");
    }

    if (calls.empty() &&
        (reply.find("<tool_name>") != std::string_view::npos || reply.find("<invoke") != std::string_view::npos)) {
        log("Attempting XML fallback parse");
        calls = extract_xml_tool_calls(reply);
    }
    return calls;
}

}  // namespace irvo::codeedit
