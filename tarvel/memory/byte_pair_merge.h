#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tarvel/memory/bpe_ranks.h"

namespace irvo::memory {

// Appends the tokens of one piece of split text to `out`. A piece that is a token itself gives
// that token; otherwise the piece starts as single bytes and the adjacent pair whose joined bytes
// have the lowest rank is merged, the leftmost one among equals, until no adjacent pair joins to
// a token. Runs in O(n log n) for a piece of n bytes.
void byte_pair_encode(std::string_view piece, const BpeRanks& ranks, std::vector<std::uint32_t>& out);

// Pieces of at least this many bytes are tried with byte_pair_encode_run first.
inline constexpr std::size_t kLongPieceBytes = 64 * 1024;

// Appends the tokens of a long piece that repeats one short unit (at most 16 bytes: a run of
// one white-space character, of "\r\n", of one letter, ...) without merging it whole, which
// would cost some twenty bytes of memory per byte of the piece. The tokens are the same as
// byte_pair_encode's.
//
// Merging a run goes the same way wherever the run is long enough: past the first tokens, its
// tokens repeat one cycle (128 blanks make one token, so do 16 tabs or 32 line feeds), and only
// the last tokens depend on where the run ends. So the first `window` bytes are merged, and
// again with half a window more: the tokens that both give within the first half window are
// settled; a cycle of them that repeats there (its bytes a multiple of the unit) is repeated
// over the run, and the last window or so of bytes is merged as it is.
//
// Answers false and appends nothing when the piece is shorter than two windows, repeats no
// short unit or shows no such cycle; the caller then merges it whole.
inline constexpr std::size_t kRunWindowBytes = 8 * 1024;
bool byte_pair_encode_run(std::string_view piece, const BpeRanks& ranks, std::vector<std::uint32_t>& out,
                          std::size_t window = kRunWindowBytes);

}  // namespace irvo::memory
