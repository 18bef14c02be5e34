/*
 * Parses a PATCH_V2 text in one forward pass, with a single line index that each header check
 * advances. A block is FILE, ACTION, TARGET and CONTENT in that fixed order, then content up to
 * END_FILE; blank lines are skipped only between blocks. The first malformed line ends the parse
 * with its message, and the blocks already read are dropped.
 */
#include <algorithm>

#include "tarvel/codeedit/newline_lines.h"
#include "tarvel/codeedit/bad_path.h"
#include "tarvel/codeedit/patch_v2.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {

std::variant<std::vector<PatchV2Edit>, std::string> parse_patch_v2(std::string_view patch_body) {
    if (patch_body.empty()) return std::string("Missing PATCH_V2 payload after 'APPLY V2'.");
    // Lines end at LF, CR LF or a lone CR only: a form feed or U+2028 inside a line is content.
    const std::vector<std::string_view> lines = newline_lines(patch_body);
    if (lines.empty() || trim(lines[0]) != "PATCH_V2") {
        return std::string("Payload must start with 'PATCH_V2' on its own line.");
    }

    std::vector<PatchV2Edit> edits;
    std::size_t i = 1;
    while (i < lines.size()) {
        if (trim(lines[i]).empty()) {
            ++i;
            continue;
        }
        const std::string line_number = std::to_string(i + 1);
        if (!lines[i].starts_with("FILE: ")) return "Expected 'FILE: ' at line " + line_number + ".";
        PatchV2Edit edit;
        edit.rel = trim(lines[i].substr(6));
        // Done before bad_path so that the check sees the same separators that are stored.
        std::replace(edit.rel.begin(), edit.rel.end(), '\\', '/');
        if (bad_path(edit.rel)) return "Unsafe or empty FILE path at line " + line_number + ".";

        if (++i >= lines.size() || !lines[i].starts_with("ACTION: ")) {
            return "Expected 'ACTION: ' after FILE " + edit.rel + ".";
        }
        edit.action = to_upper(trim(lines[i].substr(8)));
        if (++i >= lines.size() || !lines[i].starts_with("TARGET: ")) {
            return "Expected 'TARGET: ' after ACTION for " + edit.rel + ".";
        }
        edit.target = std::string(lines[i].substr(8));
        if (++i >= lines.size() || trim(lines[i]) != "CONTENT:") return "Expected 'CONTENT:' for " + edit.rel + ".";

        std::vector<std::string_view> content;
        // A content line that trims to END_FILE closes the block, even when it is indented.
        for (++i; i < lines.size() && trim(lines[i]) != "END_FILE"; ++i) content.push_back(lines[i]);
        if (i >= lines.size()) return "Missing 'END_FILE' terminator for " + edit.rel + ".";
        ++i;

        for (std::size_t k = 0; k < content.size(); ++k) {
            // Joining with LF turns CR LF content into LF.
            if (k > 0) edit.content += '\n';
            edit.content += content[k];
        }
        while (edit.content.ends_with('\n')) edit.content.pop_back();
        // Trailing blank lines collapse into this one line feed: "x", "", "" becomes "x\n", a
        // single blank line gives "\n", and no lines leave the content empty.
        if (!content.empty()) edit.content += '\n';
        edits.push_back(std::move(edit));
    }
    return edits;
}

}  // namespace irvo::codeedit
