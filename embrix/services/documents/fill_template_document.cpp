/*
 * Fills a DOCX template and saves the result under a new name in the output folder. Both names are
 * checked before the template is opened, so a bad name costs no parsing and leaves no file. The
 * template itself is only read, because the document is changed in memory and saved to the other
 * path.
 */
#include "common/files/files.h"
#include "common/log.h"
#include "embrix/services/documents/documents_internal.h"
#include "embrix/services/documents/documents.h"

namespace irvo::services {
namespace {

// The template's real path: a plain name of a regular file directly inside TEMPLATES_DIR, links
// resolved, that stays inside the folder.
std::filesystem::path find_template(const std::string& template_name) {
    const std::filesystem::path& folder = document_folders().TEMPLATES_DIR;
    const std::filesystem::path template_path = folder / template_name;
    std::error_code error;
    if (is_plain_file_name(template_name) && std::filesystem::is_regular_file(template_path, error)) {
        const std::filesystem::path real = std::filesystem::canonical(template_path, error);
        // A link inside the folder that points outside it ends in the same "not found" error as a
        // missing file.
        if (!error && real_path_is_within(real, folder)) {
            return real;
        }
    }
    throw DocumentError("Template not found: " + template_path.string());
}

}  // namespace

std::filesystem::path fill_template_document(const std::string& template_name, const docx::Replacements& replacements,
                                             const std::optional<std::string>& output_basename) {
    const std::filesystem::path template_file = find_template(template_name);
    // Only the last extension is dropped: "offer.v2.docx" gives "offer.v2-filled".
    const std::string base_name = output_basename && !output_basename->empty()
                                      ? *output_basename
                                      : std::filesystem::path(template_name).stem().string() + "-filled";
    const std::filesystem::path output = generated_output_path(base_name, ".docx");

    docx::Document document = docx::Document::open(template_file);
    document.fill_tokens(replacements, kMaxFilledTextBytes);
    document.save(output);
    log_line("[TEMPLATE FILL] template=" + template_name + " -> output=" + output.string());
    return output;
}

}  // namespace irvo::services
