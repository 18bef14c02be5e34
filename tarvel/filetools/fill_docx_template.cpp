/*
 * Passes the template name, replacements and optional output base name unchanged to the document
 * service and returns its path.
 */
#include "tarvel/filetools/filetools.h"

namespace irvo::filetools {

std::filesystem::path fill_docx_template(const std::string& template_name, const docx::Replacements& replacements,
                                         const std::optional<std::string>& output_basename) {
    return services::fill_template_document(template_name, replacements, output_basename);
}

}  // namespace irvo::filetools
