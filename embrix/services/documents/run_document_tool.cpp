/*
 * Dispatches a document request by its lower-cased action to template filling, creation or
 * conversion, and wraps the written paths in one JSON answer. Each branch checks its own required
 * arguments before writing. Template filling and conversion get their PDF from the DOCX through
 * the converter, while creation lays out the PDF from the body text. Conversion takes a given file
 * or else the newest generated one.
 */
#include "common/files/files.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/py_repr.h"
#include "embrix/services/documents/documents_internal.h"
#include "embrix/services/documents/documents.h"

namespace irvo::services {
namespace {

Json file_entry(const std::filesystem::path& path) {
    return Json{{"path", path.string()}, {"filename", path.filename().string()}};
}

Json result(const std::string& action, const std::string& format, Json files) {
    return Json{{"ok", true}, {"action", action}, {"format", format}, {"files", std::move(files)}};
}

bool is_one_of_formats(const std::string& format) {
    return format == "docx" || format == "pdf" || format == "both";
}

Json fill_template(const std::string& action, const std::string& format, const DocumentToolArgs& args) {
    if (!args.template_name || args.template_name->empty()) {
        throw DocumentError("template_name is required for action='template'");
    }
    const std::filesystem::path docx = fill_template_document(
        *args.template_name, args.replacements.value_or(docx::Replacements{}), args.output_basename);
    // The filled DOCX stays on disk in every case, even when only the PDF is listed or the
    // conversion throws. A format other than "pdf" or "both" ends as "docx".
    if (format == "pdf") {
        return result(action, "pdf", Json::array({file_entry(convert_docx_to_pdf(docx))}));
    }
    if (format == "both") {
        const std::filesystem::path pdf = convert_docx_to_pdf(docx);
        return result(action, "both", Json::array({file_entry(docx), file_entry(pdf)}));
    }
    return result(action, "docx", Json::array({file_entry(docx)}));
}

Json create(const std::string& action, const std::string& format, const DocumentToolArgs& args) {
    if (!args.body_text || args.body_text->empty()) {
        throw DocumentError("body_text is required for action='create' or 'edit'");
    }
    const std::string base_name =
        args.output_basename && !args.output_basename->empty() ? *args.output_basename : std::string("document");
    const std::filesystem::path docx = create_docx_from_body_text(*args.body_text, base_name);
    // An unknown format such as "odt" still yields the DOCX, and the answer names "docx" as the
    // format really written.
    if (!is_one_of_formats(format)) {
        return result(action, "docx", Json::array({file_entry(docx)}));
    }
    log_line("[DOCX CREATE] output=" + docx.string());
    if (format == "docx") {
        return result(action, "docx", Json::array({file_entry(docx)}));
    }
    // Composed from the same text rather than converted, so this path needs no LibreOffice. For
    // "pdf" the DOCX has been written too, but is not listed.
    const std::filesystem::path pdf = create_pdf_from_body_text(*args.body_text, base_name);
    if (format == "pdf") {
        return result(action, "pdf", Json::array({file_entry(pdf)}));
    }
    return result(action, "both", Json::array({file_entry(docx), file_entry(pdf)}));
}

// The newest regular "*.docx" file directly in the generated-documents folder. Hidden files and
// symbolic links are not candidates.
std::optional<std::filesystem::path> newest_generated_docx() {
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newest_time;
    const std::filesystem::path& folder = document_folders().GENERATED_DOCS_DIR;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty loop, and so no
    // candidate, instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.') || !name.ends_with(".docx") || !entry.is_regular_file(error) ||
            entry.is_symlink(error)) {
            continue;
        }
        const auto time = entry.last_write_time(error);
        // A file that vanishes during the scan is passed over.
        if (error) {
            continue;
        }
        const std::filesystem::path path = folder / name;
        // On equal times the smaller path wins, so the choice does not depend on the order of the
        // directory listing: of "a.docx" and "b.docx" with one time, "a.docx" is taken.
        if (!newest || time > newest_time || (time == newest_time && path < *newest)) {
            newest = path;
            newest_time = time;
        }
    }
    return newest;
}

Json convert(const std::string& action, const DocumentToolArgs& args) {
    std::filesystem::path source;
    if (args.source_files && !args.source_files->empty()) {
        // Only the first source file is converted; further ones are ignored.
        source = args.source_files->front();
        std::error_code error;
        if (!std::filesystem::exists(source, error)) {
            throw DocumentError("Source file not found for convert: " + source.string());
        }
    } else {
        const auto newest = newest_generated_docx();
        if (!newest) {
            throw DocumentError(
                "No DOCX files found to convert in generated_docs. Generate a document first, then ask me to convert it.");
        }
        source = *newest;
    }
    if (to_lower(source.extension().string()) != ".docx") {
        throw DocumentError("Only DOCX \u2192 PDF conversion is supported for now.");
    }
    // The source, and the folder the PDF goes to, must lie in the generated-documents folder.
    const std::filesystem::path& folder = document_folders().GENERATED_DOCS_DIR;
    // The parent is checked as well because the PDF is written beside the path as given: a link
    // elsewhere may lead to a DOCX inside the folder, yet its PDF would land next to the link.
    if (!real_path_is_within(source, folder) || !real_path_is_within(source.parent_path(), folder)) {
        throw DocumentError("Only documents in the generated-documents folder can be converted: " + source.string());
    }
    return result(action, "pdf", Json::array({file_entry(convert_docx_to_pdf(source))}));
}

}  // namespace

Json run_document_tool(const std::optional<std::string>& action, const std::optional<std::string>& format,
                       const DocumentToolArgs& args) {
    const std::string act = to_lower(action.value_or(""));
    std::string fmt = to_lower(format.value_or(""));
    if (fmt.empty()) {
        fmt = "docx";
    }
    if (act == "template") {
        return fill_template(act, fmt, args);
    }
    if (act == "create" || act == "edit") {
        return create(act, fmt, args);
    }
    if (act == "convert") {
        // The requested format is not passed on, since a conversion always answers "pdf".
        return convert(act, args);
    }
    // The message quotes the lower-cased action, so "Print" appears as "print", and an absent
    // action as an empty text.
    throw DocumentError("Unsupported document_tool action for this build: " + py_repr_text(act));
}

}  // namespace irvo::services
