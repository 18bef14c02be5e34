#pragma once

// The core area's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string>

namespace irvo::core {

// The pack's capabilities.md, trimmed; empty, silently, when it cannot be read.
// Instead: a turn's system prompt takes the persona (load_pack_persona_text) and the skills.
std::string load_pack_capabilities_text(const std::string& pack_id);

}  // namespace irvo::core
