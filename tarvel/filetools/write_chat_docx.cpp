#include "tarvel/filetools/file_tools_internal.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"
#include "embrix/services/documents/documents.h"

namespace irvo::filetools {

// One paragraph per non-blank line with "#" headings: the chat file's rule. The project file
// (services::write_project_file) and the generated document (create_docx_from_body_text) make
// paragraphs of blocks by rules of their own, and each writes what its readers were given.
void write_chat_docx(const std::filesystem::path& path, std::string_view content) {
    // The heading marks and the styles they choose; the text after the mark is kept as it is.
    static constexpr std::pair<std::string_view, std::string_view> kHeadings[] = {
        {"# ", "Heading1"}, {"## ", "Heading2"}, {"### ", "Heading3"}};
    docx::Document document = docx::Document::blank();
    for (const std::string_view raw_line : split_on(content, "\n")) {
        const std::string line = trim(raw_line);
        if (line.empty()) {
            continue;
        }
        std::string_view style;
        std::string text = line;
        for (const auto& [mark, heading_style] : kHeadings) {
            if (line.starts_with(mark)) {
                style = heading_style;
                text = line.substr(mark.size());
                break;
            }
        }
        document.add_paragraph({docx::Inline::plain(text)}, style);
    }
    document.save(path);
}

}  // namespace irvo::filetools
