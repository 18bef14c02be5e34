#pragma once

// Styled PDF renderers: an assistant's free-form answer as a recipe sheet, a workout sheet or a
// generic document, with a coloured header band, section headings, bullets, numbered steps and
// a dated footer, written to the generated-documents folder.
//
// Kept and tested, but not called by the server: the whole area lies here, apart from the code
// that runs, built into a library of its own that only the tests and benchmarks link. The server's
// documents come from services' run_document_tool (documents.h).

#include <optional>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace irvo::pdf_generator {

// Each renderer answers {"ok": true, "path", "filename", "url": "/static/<filename>"}; the file
// is "<prefix><safe title>_<YYYYmmdd_HHMMSS>.pdf" in the generated-documents folder (absolute,
// links resolved). The title comes from the content. Throws pdf::PdfError or std::system_error
// when the file cannot be laid out or written.
Json generate_recipe_pdf(std::string_view content);
Json generate_workout_pdf(std::string_view content, const std::optional<std::string>& client_name = std::nullopt);
Json generate_document_pdf(std::string_view content);

// Keeps tab, line feed, carriage return, U+0020..U+007E, U+00A0..U+00FF and the dashes and curly
// quotes U+2013, U+2014, U+2018, U+2019, U+201C, U+201D; then trims white space. "" stays "".
std::string clean_content_for_pdf(std::string_view text);

// The text with "&", "<" and ">" written as entities, so that it shows literally in the markup of
// a paragraph (pdf::Paragraph).
std::string escape_markup(std::string_view text);

}  // namespace irvo::pdf_generator
