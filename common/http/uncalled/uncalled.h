#pragma once

// The HTTP server's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include "common/http/request.h"

namespace irvo {

// Whether the request has lost its client: true exactly when the request carries no client
// address (a request made in process); a plain test of that field that neither waits nor reads.
// Instead: the turn watches Request::client_gone.
bool await_client_disconnected(const Request& request);

}  // namespace irvo
