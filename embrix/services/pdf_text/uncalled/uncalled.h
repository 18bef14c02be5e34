#pragma once

// The PDF text service's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <string_view>

namespace irvo::services {

// Digits (Unicode decimal and other digits) over characters; 1.0 for the empty text.
// Instead: quality_score counts the digits in its own pass over the text.
double digit_ratio(std::string_view text);

}  // namespace irvo::services
