#include "tarvel/memory/memory.h"

#include <stdexcept>

#include "tarvel/memory/byte_pair_merge.h"
#include "tarvel/memory/cl100k_ranks.h"
#include "tarvel/memory/cl100k_splitter.h"
#include "common/text/text.h"

namespace irvo::memory {

std::vector<std::uint32_t> encode(std::string_view text) {
    const BpeRanks& ranks = cl100k_ranks();
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_replace(text);
        text = repaired;
    }
    std::vector<std::uint32_t> tokens;
    tokens.reserve(text.size() / 3 + 8);
    Cl100kSplitter splitter(text);
    std::string_view piece;
    while (splitter.next(piece)) {
        if (piece.size() < kLongPieceBytes || !byte_pair_encode_run(piece, ranks, tokens)) {
            byte_pair_encode(piece, ranks, tokens);
        }
    }
    return tokens;
}

std::string decode(std::span<const std::uint32_t> tokens, std::size_t begin, std::size_t end) {
    if (begin > end || end > tokens.size()) {
        throw std::out_of_range("token window [" + std::to_string(begin) + ", " + std::to_string(end) +
                                ") lies outside the " + std::to_string(tokens.size()) + " tokens");
    }
    const BpeRanks& ranks = cl100k_ranks();
    std::string bytes;
    for (std::size_t i = begin; i < end; ++i) {
        if (tokens[i] >= ranks.size()) {
            throw std::invalid_argument("not a cl100k_base token: " + std::to_string(tokens[i]));
        }
        bytes += ranks.bytes_of(tokens[i]);
    }
    return decode_utf8_replace(bytes);
}

std::string decode(std::span<const std::uint32_t> tokens) {
    return decode(tokens, 0, tokens.size());
}

std::size_t count_tokens(std::string_view text) {
    return encode(text).size();
}

}  // namespace irvo::memory
