#include <algorithm>

#include "common/text/text.h"
#include "services/project_files/extractors.h"
#include "services/services.h"

namespace irvo::services {

RawText extract_docx(const std::filesystem::path& path, std::string_view bytes) {
    const docx::Document document =
        bytes.empty() ? docx::Document::open(path) : docx::Document::from_bytes(std::string(bytes));
    const docx::BodyText body = document.body_text();
    const std::vector<std::string> lines = docx::body_text_lines(body, false);
    RawText raw;
    for (const std::string& line : lines) {
        if (!raw.text.empty()) {
            raw.text += "\n\n";
        }
        raw.text += line;
        if (raw.text.size() >= MAX_EXTRACTED_TEXT_BYTES) {
            break;
        }
    }
    raw.text = std::string(utf8_prefix_within(raw.text, MAX_EXTRACTED_TEXT_BYTES));
    raw.meta["type"] = "docx";
    raw.meta["paragraphs"] = std::count_if(body.paragraphs.begin(), body.paragraphs.end(),
                                           [](const std::string& paragraph) { return !trim(paragraph).empty(); });
    raw.meta["tables"] = body.tables.size();
    raw.meta["chars"] = cp_length(raw.text);
    return raw;
}

}  // namespace irvo::services
