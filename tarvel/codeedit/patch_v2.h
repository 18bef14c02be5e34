#pragma once

// Internal to the PATCH_V2 applier: the parsed blocks.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarvel/codeedit/codeedit.h"

namespace irvo::codeedit {

// One block of a PATCH_V2 text.
struct PatchV2Edit {
    std::string rel;      // the FILE path, trimmed, backslashes made "/"
    std::string action;   // upper-cased
    std::string target;   // the text after "TARGET: ", unchanged
    std::string content;  // the content lines joined, ending in one line feed when there are any
};

// The blocks of a PATCH_V2 text, or the failure text of the first malformed line.
std::variant<std::vector<PatchV2Edit>, std::string> parse_patch_v2(std::string_view patch_body);

}  // namespace irvo::codeedit
