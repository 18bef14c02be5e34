/*
 * Checks a template-fill request and then runs it: replacements first, next the two names, and the
 * fill last, so a refused request never reaches the document service.
 */
#include "tarvel/filetools/filetools.h"
#include "common/files/files.h"
#include "common/http/http_error.h"
#include "common/http/validation.h"

namespace irvo::filetools {
namespace {

// The replacements in the request object's order; every value must be text.
docx::Replacements replacements_of(const Json& object) {
    docx::Replacements replacements;
    // Errors gather over the whole loop, so one exception reports every value that is not text
    // instead of just the first.
    Json errors = Json::array();
    for (const auto& [key, value] : object.items()) {
        if (validation::to_text(value, Json::array({"body", "replacements", key}), errors)) {
            replacements.emplace_back(key, value.get<std::string>());
        }
    }
    if (!errors.empty()) {
        throw RequestValidationError(errors);
    }
    return replacements;
}

}  // namespace

Json fill_template_test(const Json& body) {
    const docx::Replacements replacements = replacements_of(body.at("replacements"));
    const std::string template_name = body.at("template_name").get<std::string>();
    if (!is_plain_file_name(template_name)) {
        throw HttpError(400, "template_name must be a plain file name inside the templates folder");
    }
    std::optional<std::string> output_basename;
    // A value that is not a string, such as null, leaves the optional unset. The key itself must
    // exist, since at() throws without it.
    if (const Json& base = body.at("output_basename"); base.is_string()) {
        output_basename = base.get<std::string>();
        // An empty base name skips the check and is passed on as an empty string, distinct from an
        // unset one.
        if (!output_basename->empty() && !is_plain_file_name(*output_basename)) {
            throw HttpError(400, "output_basename must be a plain file name inside the generated-documents folder");
        }
    }
    const std::filesystem::path output = fill_docx_template(template_name, replacements, output_basename);
    return Json{{"ok", true}, {"output_path", output.string()}};
}

}  // namespace irvo::filetools
