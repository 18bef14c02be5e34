#pragma once

// Pieces shared by the document generator's operations.

#include <filesystem>
#include <string_view>

namespace irvo::services {

// GENERATED_DOCS_DIR/<base_name><extension>. Throws DocumentError when the base name is not a
// plain file name, so that nothing is ever written outside the folder.
std::filesystem::path generated_output_path(std::string_view base_name, std::string_view extension);

// Writes GENERATED_DOCS_DIR/<output_basename>.docx from the body text, starting from the blank
// document: one paragraph per block between two line feeds, each non-empty line a run, and a
// line break after every line.
std::filesystem::path create_docx_from_body_text(std::string_view body_text, std::string_view output_basename);

}  // namespace irvo::services
