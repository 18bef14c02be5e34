#pragma once

// Helpers shared by the two vector recall searches: the query embedding and the text forms.

#include <string>
#include <string_view>

#include "backend/memory/memory.h"

namespace irvo::memory {

// The embedding of the trimmed query `q`, or the empty list when the cloud gave none. A vector
// whose width is not EMBEDDING_DIMENSIONS cannot be compared with the stored ones: it prints
// "<log_tag> query embedding has <n> dimensions, stored embeddings have 1536: keyword search
// instead" and gives the empty list too, so the search takes its keyword fallback.
Embedding query_embedding(const std::string& q, std::string_view log_tag);

// A query embedding as the `vector` text the recall statements cast: "[" + every number in
// fixed-point notation with eight decimals ("-0.00000000" for a negative value that rounds to
// zero, never an exponent), joined by "," + "]".
std::string query_vector_text(const Embedding& vector);

// "(vector match ~<score with two decimals, correctly rounded>) <text>".
std::string vector_match_line(double score, const std::string& text);

}  // namespace irvo::memory
