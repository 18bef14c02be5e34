#pragma once

// The code-edit area's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string_view>

namespace irvo::codeedit {

// Does the message ask for a change to the code? True when it holds a plan word ("plan",
// "roadmap", "steps") or a change verb ("add", "fix", "update", ...) anywhere, also inside a
// longer word ("address" holds "add"); false for an empty text.
// Instead: a code-pack turn reads the user's message for an approval or a refusal only
// (codepack_is_approval, codepack_is_rejection).
bool codepack_is_change_request(std::string_view text);

}  // namespace irvo::codeedit
