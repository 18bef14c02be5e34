/*
 * Writes a file that a chat asked for into the generated documents folder and answers its name,
 * URL and type. The requested name is cleaned, given the conversation's prefix and fitted; its
 * extension then chooses between DOCX, PDF and plain text. Each branch claims its final name just
 * before writing, because the name claimed must be the one that is written. A PDF that cannot be
 * made is saved as text, while a DOCX that cannot be made is an error.
 */
#include <exception>

#include "tarvel/filetools/file_tools_internal.h"
#include "common/files/files.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"
#include "embrix/services/documents/documents.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::filetools {
namespace {

constexpr std::string_view kPdfType = "application/pdf";
constexpr std::string_view kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kTextType = "text/plain";

Json written(const std::string& name, std::string_view type) {
    return Json{{"ok", true}, {"filename", name}, {"url", "/static/" + name}, {"type", type}};
}

// The name with every ".pdf", in any letter case, turned into ".txt".
std::string pdf_name_as_text(std::string_view name) {
    // "Report.PDF" gives "Report.txt", and "a.pdf.pdf" gives "a.txt.txt"; all other bytes are
    // copied as they are.
    std::string out;
    std::size_t pos = 0;
    while (pos < name.size()) {
        // pos is below the size here, so the subtraction cannot wrap, and the length test keeps
        // the slice at a full four bytes.
        if (name.size() - pos >= 4 && name[pos] == '.' && to_lower(name.substr(pos, 4)) == ".pdf") {
            out += ".txt";
            pos += 4;
        } else {
            out.push_back(name[pos++]);
        }
    }
    return out;
}

// The PDF, or its content saved as text when the PDF cannot be made. The PDF is written as its
// base name with a lower-case ".pdf".
Json write_pdf_or_text(std::int64_t conversation_id, const std::string& requested_name, const std::string& stored_name,
                       const std::string& content) {
    log_line("[PDF DEBUG] First 500 chars: " + log_preview(content));
    // Cuts four bytes, so stored_name must end in ".pdf" in some letter case; the caller comes
    // here only for that extension.
    const std::string_view base = std::string_view(stored_name).substr(0, stored_name.size() - 4);
    const std::string pdf_name = claim_chat_file_name(conversation_id, requested_name, std::string(base) + ".pdf");
    try {
        // The service takes the name without its extension and returns the path it wrote; the
        // answer uses that path's file name.
        const std::string name =
            services::create_pdf_from_body_text(content, pdf_name.substr(0, pdf_name.size() - 4)).filename().string();
        return written(name, kPdfType);
    } catch (const std::exception& failure) {
        log_line(std::string("[CHAT FILE] PDF generation failed, falling back to txt: ") + failure.what());
    }
    // The text file has a different name from the PDF, so it needs a claim of its own.
    const std::string text_name = claim_chat_file_name(conversation_id, requested_name, pdf_name_as_text(stored_name));
    // Not inside a try block: if the fallback fails too, the exception goes to the caller.
    write_file_atomically(services::document_folders().GENERATED_DOCS_DIR / text_name, content);
    Json result = written(text_name, kTextType);
    result["note"] = "PDF generation failed, saved as .txt instead";
    return result;
}

}  // namespace

Json write_chat_file(std::int64_t conversation_id, const Json& arguments) {
    const std::string requested_name = trim(json_text(arguments, "filename"));
    if (requested_name.empty()) {
        return Json{{"ok", false}, {"error", "filename is required"}};
    }
    if (json_is_empty(arguments, "content")) {
        return Json{{"ok", false}, {"error", "content is required"}};
    }

    // The name cleaned, then made distinct from the files of other names that clean alike.
    const std::string safe_name = chat_file_safe_name(requested_name);
    // The same prefix is what list_chat_files looks for to find a conversation's files.
    const std::string stored_name = fit_file_name(chat_file_prefix(conversation_id) + safe_name);
    const std::filesystem::path& folder = services::document_folders().GENERATED_DOCS_DIR;
    // Taken from the cleaned name, before the prefix and the fitting.
    const std::string extension = services::file_extension(safe_name);

    if (extension == ".docx") {
        const std::string docx_name = claim_chat_file_name(conversation_id, requested_name, stored_name);
        try {
            write_chat_docx(folder / docx_name, json_text(arguments, "content"));
        } catch (const std::exception& failure) {
            // Reported as an answer and not thrown, with no fallback to text.
            return Json{{"ok", false}, {"error", std::string("DOCX generation failed: ") + failure.what()}};
        }
        return written(docx_name, kDocxType);
    }
    const std::string content = json_text(arguments, "content");
    if (extension == ".pdf") {
        return write_pdf_or_text(conversation_id, requested_name, stored_name, content);
    }
    // Every other extension, or none, keeps its name and is written as plain text.
    const std::string text_name = claim_chat_file_name(conversation_id, requested_name, stored_name);
    write_file_atomically(folder / text_name, content);
    return written(text_name, kTextType);
}

}  // namespace irvo::filetools
