#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "backend/memory/bpe_ranks.h"

namespace irvo::memory {

// Appends the tokens of one piece of split text to `out`. A piece that is a token itself gives
// that token; otherwise the piece starts as single bytes and the adjacent pair whose joined bytes
// have the lowest rank is merged, the leftmost one among equals, until no adjacent pair joins to
// a token. Runs in O(n log n) for a piece of n bytes.
void byte_pair_encode(std::string_view piece, const BpeRanks& ranks, std::vector<std::uint32_t>& out);

}  // namespace irvo::memory
