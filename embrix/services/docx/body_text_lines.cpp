/*
 * Flattens extracted body text into non-blank lines, all paragraphs first and then one line per
 * table row.
 */
#include "common/text/white_space.h"
#include "embrix/services/docx/docx.h"

namespace irvo::docx {

std::vector<std::string> body_text_lines(const BodyText& body, bool trim_paragraphs) {
    std::vector<std::string> lines;
    for (const std::string& paragraph : body.paragraphs) {
        std::string trimmed = trim(paragraph);
        if (!trimmed.empty()) {
            // Blankness is judged on the trimmed text, even when the paragraph is kept with its
            // outer white space.
            lines.push_back(trim_paragraphs ? std::move(trimmed) : paragraph);
        }
    }
    for (const TableText& table : body.tables) {
        for (const std::vector<std::string>& row : table.rows) {
            std::string line;
            for (const std::string& cell : row) {
                std::string trimmed = trim(cell);
                // Blank cells leave no gap, so columns may shift: "A", "", "C" gives "A | C".
                if (trimmed.empty()) {
                    continue;
                }
                if (!line.empty()) {
                    line += " | ";
                }
                line += trimmed;
            }
            if (!line.empty()) {
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

}  // namespace irvo::docx
