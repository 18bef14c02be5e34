#pragma once

// The text helpers that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string_view>

namespace irvo {

// True when the (trimmed, lower-cased) message asks what the assistant can do or how to use
// it. Writes "[HELP CHECK] ..." log lines.
// Instead: a help question goes to the model like any other message.
bool is_help_question(std::string_view message);

}  // namespace irvo
