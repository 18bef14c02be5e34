#include <stdexcept>

#include "common/files/files.h"
#include "common/text/code_points.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/pdf/pdf_writer.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {
namespace {

// A line of a written PDF shows at most this many characters.
constexpr std::size_t kPdfLineChars = 90;

// One paragraph per block between blank lines ("\n\n") that is not blank, holding the stripped
// block with its single line feeds as line breaks; the normal style at 11 pt. The project file's
// own rule: the chat file and the generated document keep theirs (write_chat_docx,
// create_docx_from_body_text).
std::string docx_bytes(const std::string& content) {
    docx::Document document = docx::Document::blank();
    for (const std::string_view block : split_on(content, "\n\n")) {
        const std::string stripped = trim(block);
        if (stripped.empty()) {
            continue;
        }
        std::vector<docx::Inline> inlines;
        const std::vector<std::string_view> lines = split_on(stripped, "\n");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                inlines.push_back(docx::Inline::line_break());
            }
            if (!lines[i].empty()) {
                inlines.push_back(docx::Inline::plain(std::string(lines[i])));
            }
        }
        document.add_paragraph(inlines);
    }
    document.set_normal_font_size(11);
    return document.to_bytes();
}

// One text line per content line, each cut to its first 90 characters.
std::string pdf_bytes(const std::string& content) {
    std::vector<std::string> lines;
    for (const std::string_view line : split_on(content, "\n")) {
        lines.push_back(cp_prefix(line, kPdfLineChars));
    }
    return pdf::render_pdf_lines(lines);
}

}  // namespace

Json write_project_file(const DbFunc& db_func, UserId user_id, ProjectId project_id, const std::string& filename,
                        const std::string& content) {
    if (!is_plain_file_name(filename)) {
        throw std::invalid_argument("Invalid filename: " + filename);
    }
    const std::string extension = file_extension(filename);
    const std::string bytes = extension == ".docx"  ? docx_bytes(content)
                              : extension == ".pdf" ? pdf_bytes(content)
                                                    : content;

    // Written inside PROJECTS_ROOT folder by folder, never through a symbolic link.
    const ProjectFolders& folders = project_folders();
    std::filesystem::create_directories(folders.PROJECTS_ROOT);
    const std::filesystem::path relative =
        project_dir(std::filesystem::path(), folders.pack_id, project_id.value()) / "generated" / filename;
    const ConfinedPath target = confine_path(folders.PROJECTS_ROOT, relative.string(), FinalLink::Keep);
    write_confined_file(target, bytes);

    Json record = index_project_file(db_func, user_id, project_id, filename, bytes, "/generated/" + filename);
    record["stored_path"] = target.full().string();
    return record;
}

}  // namespace irvo::services
