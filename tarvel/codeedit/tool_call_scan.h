#pragma once

// Internal to the tool-call extractor: the text its scan works on.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/codeedit/codeedit.h"

namespace irvo::codeedit {

// The reply trimmed, without the lines that are only "```" or "```json" (surrounding white space
// allowed), trimmed again.
std::string remove_fence_lines(std::string_view text);

// The fenced text with every run of white space right after "{" or right before "}" taken out,
// so that a pretty-printed call starts with `{"tool_name"`. The scan finds and delimits calls in
// this text; each call is then parsed from the fenced text as written, which `original_offset`
// leads back to.
class CompactText {
public:
    explicit CompactText(std::string_view fenced);

    const std::string& text() const { return text_; }
    // Byte offset in the fenced text of the character at byte `offset` of text().
    std::size_t original_offset(std::size_t offset) const;

private:
    std::string text_;
    // For each piece of text() copied unchanged: (its start in text(), its start in the fenced text).
    std::vector<std::pair<std::size_t, std::size_t>> pieces_;
};

// The calls of the two XML forms, all of the first form before all of the second, each in text
// order, with their "[DEBUG EXTRACT]" lines. Throws std::invalid_argument for a "workspace_id"
// that is not an integer.
std::vector<ToolCall> extract_xml_tool_calls(std::string_view reply);

}  // namespace irvo::codeedit
