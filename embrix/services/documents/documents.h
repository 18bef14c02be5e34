#pragma once

// The document generator: DOCX and PDF from body text, DOCX templates, DOCX to PDF, over the
// DOCX kit (embrix/services/docx/docx.h).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/json/json.h"
#include "embrix/services/docx/docx.h"

namespace irvo::services {

// The generator's folders, resolved from the environment once, when first used.
struct DocumentFolders {
    // IRVO_TEMPLATES_DIR, else "templates" beside the program; absolute, links resolved. Read only.
    std::filesystem::path TEMPLATES_DIR;
    // IRVO_GENERATED_DIR taken literally (a relative value stays relative to the working
    // folder), else "Library/Application Support/Irvo/generated_docs" in the home folder.
    std::filesystem::path GENERATED_DOCS_DIR;
};

// Resolves the folders from the environment now and creates GENERATED_DOCS_DIR with its
// parents. Throws std::filesystem::filesystem_error when it cannot be created.
DocumentFolders resolve_document_folders();

// The folders resolved on the first call (see resolve_document_folders), the same ever after.
const DocumentFolders& document_folders();

// A failure of a document operation, with the text the caller shows.
class DocumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The filled text of one template may hold at most this many bytes.
inline constexpr std::size_t kMaxFilledTextBytes = 64 * 1024 * 1024;

// How long one DOCX-to-PDF conversion may take, and how many run at once.
inline constexpr int kConversionTimeoutSeconds = 180;
inline constexpr int kMaxConcurrentConversions = 2;

// The optional arguments of run_document_tool; absent ones are left unset.
struct DocumentToolArgs {
    std::optional<std::string> body_text;
    std::optional<std::vector<std::string>> source_files;
    std::optional<std::string> template_name;
    std::optional<docx::Replacements> replacements;
    std::optional<std::string> output_basename;
};

// The document tool. `action` ("create", "edit", "template", "convert"; any letter case) and
// `format` ("docx", "pdf", "both"; absent or empty: "docx") choose what is written into
// GENERATED_DOCS_DIR. Answers {"ok": true, "action", "format", "files": [{"path", "filename"}]}
// listing the files in the order written. Throws DocumentError with the tool's texts, and
// passes the failures of reading and writing files on.
Json run_document_tool(const std::optional<std::string>& action, const std::optional<std::string>& format,
                       const DocumentToolArgs& args = {});

// Fills the template `template_name` (a plain file name in TEMPLATES_DIR) and saves it as
// GENERATED_DOCS_DIR/<output_basename>.docx, or <template name without extension>-filled.docx
// when the base name is absent or empty. Prints "[TEMPLATE FILL] template=<name> -> output=<path>"
// and answers the output path. Throws DocumentError "Template not found: <path>" for a name that
// is not a plain name of a regular file inside TEMPLATES_DIR, and for an output base name that
// is not a plain file name; docx::DocxError for a template that is no DOCX or whose filled text
// would pass kMaxFilledTextBytes.
std::filesystem::path fill_template_document(const std::string& template_name, const docx::Replacements& replacements,
                                             const std::optional<std::string>& output_basename = std::nullopt);

// Writes GENERATED_DOCS_DIR/<output_basename>.pdf from the body text (US Letter; titles, headings,
// list items, rules and body paragraphs by the lines' marks; text shown literally), prints
// "[PDF CREATE] output=<path>" and answers the path.
std::filesystem::path create_pdf_from_body_text(std::string_view body_text, std::string_view output_basename);

// Converts a DOCX with LibreOffice into <folder of the DOCX>/<its name without extension>.pdf
// and answers that path. The conversion runs in a fresh temporary folder with a profile of its
// own, under a time-out, at most kMaxConcurrentConversions at once; the PDF replaces an older
// one only when the converter really produced it. Throws DocumentError when LibreOffice is not
// installed or produced no PDF.
std::filesystem::path convert_docx_to_pdf(const std::filesystem::path& docx_path);

}  // namespace irvo::services
