/*
 * Passes a validated request body to the document tool and returns the tool's result.
 */
#include <exception>

#include "common/http/http_error.h"
#include "embrix/routes/routes.h"
#include "embrix/services/documents/documents.h"

namespace irvo::routes {

namespace {

// Null, like any other non-string, becomes nullopt; an empty string remains a value.
std::optional<std::string> optional_text(const Json& value) {
    return value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

}  // namespace

Json create_doc_from_body(const Json& body) {
    services::DocumentToolArgs args;
    args.body_text = body.at("body_text").get<std::string>();
    args.output_basename = optional_text(body.at("output_basename"));
    try {
        return services::run_document_tool(optional_text(body.at("action")), optional_text(body.at("format")), args);
    } catch (const std::exception& failure) {
        // Turns any standard exception from the tool into a 500.
        throw HttpError(500, failure.what());
    }
}

}  // namespace irvo::routes
