#pragma once

// The HTTP server's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <nlohmann/json.hpp>

#include "common/http/body_model.h"
#include "common/http/request.h"

namespace irvo {

// Whether the request has lost its client: true exactly when the request carries no client
// connection (a request made in process); a plain test of that field that neither waits nor reads.
// Instead: a stream's writer asks Request::client_gone before each chunk (ChunkedStreamWriter).
bool await_client_disconnected(const Request& request);

// Checks `input` against `model` and answers the record: the model's fields in their order,
// defaults filled in and values converted. Throws RequestValidationError naming every failing
// input (locations start with "body").
// Instead: a route's body is checked with the route's other parameters (check_params, through
// check_model), which answers every failing input of the request at once.
nlohmann::ordered_json validate_model(const BodyModel& model, const nlohmann::ordered_json& input);

}  // namespace irvo
