/*
 * Turns a Word document, taken from the bytes or, when there are none, from the path, into text
 * with a blank line between its parts. The body is read once and supplies both the text and the
 * counts of non-blank paragraphs and of tables. When the text is cut to the limit, the paragraph
 * count is lowered to match, but the table count stays that of the whole document.
 */
#include <algorithm>

#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

RawText extract_docx(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions&) {
    const docx::Document document =
        bytes.empty() ? docx::Document::open(path) : docx::Document::from_bytes(std::string(bytes));
    const docx::BodyText body = document.body_text();
    RawText raw;
    const std::vector<std::string> lines = docx::body_text_lines(body, false);
    raw.text = join(lines, "\n\n");
    std::size_t paragraphs = std::count_if(body.paragraphs.begin(), body.paragraphs.end(),
                                           [](const std::string& paragraph) { return !trim(paragraph).empty(); });
    if (raw.text.size() > kMaxExtractedTextBytes) {
        raw.truncated = true;
        raw.text.resize(utf8_prefix_within(raw.text, kMaxExtractedTextBytes).size());
        // The paragraphs come first: those that begin inside the text kept are counted.
        std::size_t begun = 0;
        // Each line takes its own bytes and two for the separator: three lines of 10 bytes begin
        // at 0, 12 and 24, so a cut at 20 leaves two begun.
        for (std::size_t at = 0; begun < lines.size() && at < raw.text.size(); ++begun) {
            at += lines[begun].size() + 2;
        }
        paragraphs = std::min(paragraphs, begun);
    }
    raw.meta["type"] = "docx";
    raw.meta["paragraphs"] = paragraphs;
    raw.meta["tables"] = body.tables.size();
    raw.meta["chars"] = cp_length(raw.text);
    return raw;
}

}  // namespace irvo::services
