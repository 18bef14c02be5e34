#include <algorithm>

#include "tarvel/codeedit/tool_call_scan.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {

CompactText::CompactText(std::string_view fenced) {
    text_.reserve(fenced.size());
    std::size_t copy_from = 0;  // start of the piece not yet copied
    std::size_t pos = 0;
    while (pos < fenced.size()) {
        std::size_t run_end = pos;
        while (run_end < fenced.size()) {
            std::size_t next = run_end;
            if (!is_space(next_code_point(fenced, next))) break;
            run_end = next;
        }
        if (run_end == pos) {  // not white space
            std::size_t next = pos;
            next_code_point(fenced, next);
            pos = next;
            continue;
        }
        // A maximal run of white space [pos, run_end): dropped after "{" or before "}".
        const bool after_open = pos > 0 && fenced[pos - 1] == '{';
        const bool before_close = run_end < fenced.size() && fenced[run_end] == '}';
        if (after_open || before_close) {
            pieces_.emplace_back(text_.size(), copy_from);
            text_.append(fenced.substr(copy_from, pos - copy_from));
            copy_from = run_end;
        }
        pos = run_end;
    }
    pieces_.emplace_back(text_.size(), copy_from);
    text_.append(fenced.substr(copy_from));
}

std::size_t CompactText::original_offset(std::size_t offset) const {
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                  [](std::size_t value, const auto& item) { return value < item.first; });
    --piece;  // the first piece starts at 0, so there is always one at or before `offset`
    return piece->second + (offset - piece->first);
}

}  // namespace irvo::codeedit
