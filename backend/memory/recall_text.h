#pragma once

// Text forms shared by the two vector recall searches.

#include <string>

#include "backend/memory/memory.h"

namespace irvo::memory {

// A query embedding as the `vector` text the recall statements cast: "[" + every number in
// fixed-point notation with eight decimals ("-0.00000000" for a negative value that rounds to
// zero, never an exponent), joined by "," + "]".
std::string query_vector_text(const Embedding& vector);

// "(vector match ~<score with two decimals, correctly rounded>) <text>".
std::string vector_match_line(double score, const std::string& text);

}  // namespace irvo::memory
