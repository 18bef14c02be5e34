/*
 * Cuts a text into lines without copying: the returned views point into the caller's buffer, which
 * must outlive them.
 */
#include "tarvel/codeedit/newline_lines.h"

namespace irvo::codeedit {

std::vector<std::string_view> newline_lines(std::string_view text, bool keepends) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        // In "a\r\nb" end is 1 and next is 3; a "\r" as the last byte compares unequal and counts
        // 1.
        const std::size_t next = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        lines.push_back(text.substr(start, (keepends ? next : end) - start));
        start = next;
    }
    return lines;
}

}  // namespace irvo::codeedit
