/*
 * Builds the two parts of a stored chat file name, replacing per code point rather than per byte:
 * "a b/c.txt" becomes "a_b_c.txt".
 */
#include "tarvel/filetools/file_tools_internal.h"
#include "common/files/files.h"
#include "common/text/code_points.h"

namespace irvo::filetools {

std::string chat_file_safe_name(std::string_view requested_name) {
    std::string safe;
    std::size_t pos = 0;
    while (pos < requested_name.size()) {
        const std::size_t start = pos;
        const char32_t cp = next_code_point(requested_name, pos);
        if (is_file_name_letter(cp) || cp == U'_' || cp == U'-' || cp == U'.') {
            safe.append(requested_name.substr(start, pos - start));
        } else {
            safe.push_back('_');
        }
    }
    return safe;
}

std::string chat_file_prefix(std::int64_t conversation_id) {
    // The closing underscore keeps conversations apart: "chat_1_" is not a prefix of
    // "chat_12_report.docx".
    return "chat_" + std::to_string(conversation_id) + "_";
}

}  // namespace irvo::filetools
