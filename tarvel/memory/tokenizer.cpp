#include "tarvel/memory/memory.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tarvel/memory/byte_pair_merge.h"
#include "tarvel/memory/cl100k_ranks.h"
#include "tarvel/memory/cl100k_splitter.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

namespace {

// Bytes of a piece merged beyond what its remaining tokens can span, so that cutting a longer piece
// leaves those tokens as the whole piece gives them.
constexpr std::size_t kPieceCutMarginBytes = 1024;

// The start of the character holding byte `at` of valid UTF-8 text (or `at` itself at the end).
std::size_t character_start(std::string_view text, std::size_t at) {
    while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    return at;
}

std::vector<std::uint32_t> encode_leading(std::string_view text, std::size_t max_tokens) {
    const BpeRanks& ranks = cl100k_ranks();
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = decode_utf8_replace(text);
        text = repaired;
    }
    std::vector<std::uint32_t> tokens;
    tokens.reserve(std::min(text.size() / 3, max_tokens) + 8);
    Cl100kSplitter splitter(text);
    std::string_view piece;
    while (tokens.size() < max_tokens && splitter.next(piece)) {
        // No token spans more than max_token_bytes() bytes, so a piece far longer than the tokens
        // still wanted can span is merged only as far as they reach.
        const std::size_t wanted = max_tokens - tokens.size();
        if (wanted <= piece.size() / ranks.max_token_bytes()) {
            const std::size_t reach = wanted * ranks.max_token_bytes() + kPieceCutMarginBytes;
            if (reach < piece.size()) piece = piece.substr(0, character_start(piece, reach));
        }
        if (piece.size() < kLongPieceBytes || !byte_pair_encode_run(piece, ranks, tokens)) {
            byte_pair_encode(piece, ranks, tokens);
        }
    }
    if (tokens.size() > max_tokens) tokens.resize(max_tokens);
    return tokens;
}

}  // namespace

std::vector<std::uint32_t> encode(std::string_view text) {
    return encode_leading(text, SIZE_MAX);
}

std::vector<std::uint32_t> encode(std::string_view text, std::size_t max_tokens) {
    return encode_leading(text, max_tokens);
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

}  // namespace irvo::memory
