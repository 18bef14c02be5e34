#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/multipart.h"
#include "common/http/param.h"
#include "common/http/path_template.h"
#include "common/http/request.h"

namespace irvo {

// What the request body held, as far as the route's declared body needs it.
struct BodyInput {
    std::optional<nlohmann::ordered_json> value;       // decoded JSON, or the raw text when not sent as JSON
    std::optional<nlohmann::ordered_json> json_error;  // the 422 item for a body that is not valid JSON
    std::optional<MultipartForm> form;                 // a multipart/form-data body
};

// Checks the route's declared inputs and stores their values on the request. Throws
// RequestValidationError naming every input that does not fit.
void check_params(const std::vector<Param>& params, const PathValues& path_values, BodyInput body, Request& request);

}  // namespace irvo
