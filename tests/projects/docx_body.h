#pragma once

// The DOCX fixture of the extraction tests.

#include <string>

#include "tests/support/office_fixtures.h"

namespace irvo::projects::test {

// Paragraphs "Intro", "   " and "Body", then a table with the rows (A, "", B) and ("", " ").
inline std::string sample_docx() {
    using irvo::test::docx_paragraph;
    return irvo::test::docx_with_body(docx_paragraph("Intro") + docx_paragraph("   ") + docx_paragraph(" Body ") +
                                      irvo::test::docx_table({{"A", "", "B"}, {"", " "}}));
}

}  // namespace irvo::projects::test
