#pragma once

// Chat file, document and image tools.

#include <filesystem>
#include <optional>
#include <string>

#include "common/http/application.h"
#include "common/json/json.h"
#include "services/services.h"

namespace irvo::filetools {

// Fills the template through the document service (services::fill_template_document) and
// answers the path of the written DOCX. Failures of the service pass on.
std::filesystem::path fill_docx_template(const std::string& template_name, const docx::Replacements& replacements,
                                         const std::optional<std::string>& output_basename = std::nullopt);

// POST /api/templates/fill_test with a validated FillTemplateRequest: {"ok": true,
// "output_path"}. Throws RequestValidationError (422) for a replacement value that is not text,
// HttpError 400 for a template name or a non-empty output base name that is not a plain file
// name (nothing is read or written then); the service's failures pass on (answered 500).
Json fill_template_test(const Json& body);

// Registers POST /api/templates/fill_test.
void register_template_routes(Application& app);

}  // namespace irvo::filetools
