#pragma once

// The HTTP client's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string>
#include <string_view>

#include "common/http_client/http_client.h"

namespace irvo {

// Value of the answer's first header with this name (ASCII case ignored), "" when there is none.
// Instead: the server reads the status and the body of an answer, never its headers.
std::string response_header(const HttpResponse& response, std::string_view name);

}  // namespace irvo
