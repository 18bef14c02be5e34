#pragma once

// DOCX fixtures for the extraction tests: paragraphs and table rows written as body XML.

#include <string>
#include <vector>

#include "tests/support/office_fixtures.h"

namespace irvo::projects::test {

inline std::string paragraph(const std::string& text) {
    return R"(<w:p><w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
}

inline std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::string xml = "<w:tbl>";
    for (const auto& row : rows) {
        xml += "<w:tr>";
        for (const std::string& cell : row) {
            xml += "<w:tc>" + paragraph(cell) + "</w:tc>";
        }
        xml += "</w:tr>";
    }
    return xml + "</w:tbl>";
}

// Paragraphs "Intro", "   " and "Body", then a table with the rows (A, "", B) and ("", " ").
inline std::string sample_docx() {
    return irvo::test::docx_with_body(paragraph("Intro") + paragraph("   ") + paragraph(" Body ") +
                                      table({{"A", "", "B"}, {"", " "}}));
}

}  // namespace irvo::projects::test
