#pragma once

// The normal form of text extracted from documents.

#include <string>
#include <string_view>

namespace irvo {

// Normalises extracted document text: universal newlines, runs of spaces/tabs -> one space,
// three or more consecutive "\n" -> "\n\n", then trim().
std::string clean_text_basic(std::string_view text);

}  // namespace irvo
