/*
 * Reads a DOCX from the given bytes, or from the path when there are none, and returns its body as
 * size-limited text with counts as metadata.
 */
#include <algorithm>

#include "common/text/text.h"
#include "services/project_files/extractors.h"
#include "services/services.h"

namespace irvo::services {

RawText extract_docx(const std::filesystem::path& path, std::string_view bytes) {
    const docx::Document document =
        bytes.empty() ? docx::Document::open(path) : docx::Document::from_bytes(std::string(bytes));
    const docx::BodyText body = document.body_text();
    RawText raw;
    raw.text = join(docx::body_text_lines(body, false), "\n\n");
    // Cut before "chars" is taken, so that count describes the kept text, while paragraphs and
    // tables are counted over the whole body.
    raw.text.resize(utf8_prefix_within(raw.text, MAX_EXTRACTED_TEXT_BYTES).size());
    raw.meta["type"] = "docx";
    // Paragraphs that are empty after trimming are not counted.
    raw.meta["paragraphs"] = std::count_if(body.paragraphs.begin(), body.paragraphs.end(),
                                           [](const std::string& paragraph) { return !trim(paragraph).empty(); });
    raw.meta["tables"] = body.tables.size();
    raw.meta["chars"] = cp_length(raw.text);
    return raw;
}

}  // namespace irvo::services
