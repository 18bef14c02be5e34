#include "common/text/split_join.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/documents/documents_internal.h"

namespace irvo::services {

// The generated document's paragraph rule, kept apart from the chat file's (write_chat_docx) and
// the project file's (write_project_file): each writes what its callers were given.
std::filesystem::path create_docx_from_body_text(std::string_view body_text, std::string_view output_basename) {
    const std::filesystem::path path = generated_output_path(output_basename, ".docx");
    docx::Document document = docx::Document::blank();
    // Blocks are separated by two line feeds exactly as written; an empty block still counts.
    for (const std::string_view block : split_on(body_text, "\n\n")) {
        std::vector<docx::Inline> content;
        for (const std::string_view line : split_on(block, "\n")) {
            if (!line.empty()) {
                content.push_back(docx::Inline::plain(std::string(line)));
            }
            content.push_back(docx::Inline::line_break());
        }
        document.add_paragraph(content);
    }
    document.save(path);
    return path;
}

}  // namespace irvo::services
