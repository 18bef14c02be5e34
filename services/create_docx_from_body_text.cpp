/*
 * Turns plain body text into a DOCX. The outer loop cuts the text into blocks, the inner one cuts
 * a block into lines, and each block becomes one paragraph. The output path is worked out first,
 * and the file is written by the final save.
 */
#include "services/documents_internal.h"
#include "services/services.h"

namespace irvo::services {

std::filesystem::path create_docx_from_body_text(std::string_view body_text, std::string_view output_basename) {
    const std::filesystem::path path = generated_output_path(output_basename, ".docx");
    docx::Document document = docx::Document::blank();
    // Blocks are separated by two line feeds exactly as written; an empty block still counts.
    std::size_t start = 0;
    // "a\n\n\nb" gives the blocks "a" and "\nb"; empty text still gives one block.
    for (;;) {
        const std::size_t end = body_text.find("\n\n", start);
        const std::string_view block = body_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::vector<docx::Inline> content;
        std::size_t line_start = 0;
        for (;;) {
            const std::size_t line_end = block.find('\n', line_start);
            const std::string_view line = block.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
            if (!line.empty()) {
                content.push_back(docx::Inline::plain(std::string(line)));
            }
            // Added after the last line too: "a\nb" becomes a, break, b, break, and an empty block
            // a lone break.
            content.push_back(docx::Inline::line_break());
            if (line_end == std::string_view::npos) {
                break;
            }
            line_start = line_end + 1;
        }
        document.add_paragraph(content);
        if (end == std::string_view::npos) {
            break;
        }
        // After a trailing separator this equals the text's size, which substr still accepts, so a
        // last empty block follows.
        start = end + 2;
    }
    document.save(path);
    return path;
}

}  // namespace irvo::services
