/*
 * Prepares file bytes as text and cuts text into lines without copying it.
 */
#include "backend/workspaces/workspaces_internal.h"
#include "common/text/text.h"

namespace irvo::workspaces {

std::string decode_file_text(std::string bytes) {
    // Most files need neither step: each is a scan, and a copy only when it changes something.
    if (find_invalid_utf8(bytes) != std::string::npos) bytes = decode_utf8_replace(bytes);
    if (bytes.find('\r') != std::string::npos) bytes = universal_newlines(bytes);
    return bytes;
}

// The views point into `text`, which must outlive them. "a\nb\n" gives "a", "b" and ""; empty text
// gives one empty line.
std::vector<std::string_view> split_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> text_lines(std::string_view text) {
    if (text.empty()) return {};
    std::vector<std::string_view> lines = split_at_line_feeds(text);
    // A final line feed ends the last line rather than starting another, so "a\n" is one line.
    if (text.ends_with('\n')) lines.pop_back();
    return lines;
}

}  // namespace irvo::workspaces
