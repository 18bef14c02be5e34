/*
 * Loads a tokenizer's table of byte tokens and their ranks from text and makes it searchable by
 * bytes. Parsing appends each token to one shared buffer and notes where it ends, then builds a
 * hash index over the tokens, and last looks up the rank of each single byte. Malformed input
 * throws, with the origin and, for a bad line, its number.
 */
#include "tarvel/memory/bpe_ranks.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "common/base64/base64.h"
#include "common/files/files.h"

namespace irvo::memory {

namespace {

[[noreturn]] void malformed(std::string_view origin, std::size_t line_number, std::string_view why) {
    throw std::runtime_error("tokenizer ranks " + std::string(origin) + " line " + std::to_string(line_number) + ": " +
                             std::string(why));
}

}  // namespace

BpeRanks BpeRanks::parse(std::string_view text, std::string_view origin) {
    BpeRanks ranks;
    // The leading zero lets token r span offsets r to r + 1: tokens of 1 and 2 bytes give 0, 1, 3.
    ranks.offsets_.push_back(0);
    std::size_t line_number = 0;
    while (!text.empty()) {
        const std::size_t line_end = text.find('\n');
        std::string_view line = text.substr(0, line_end);
        text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            malformed(origin, line_number, "expected \"<base64 token> <rank>\"");
        }
        const std::optional<std::string> bytes = base64_decode(line.substr(0, space));
        if (!bytes || bytes->empty()) {
            malformed(origin, line_number, "the token is not base64 of at least one byte");
        }
        const std::string_view rank_text = line.substr(space + 1);
        // A token's rank is its position, so ranks must run from 0 without gaps. The comparison is
        // on text, so "07" is refused where "7" is expected.
        const std::string expected = std::to_string(ranks.size());
        if (rank_text != expected) {
            malformed(origin, line_number, "expected rank " + expected);
        }
        ranks.arena_ += *bytes;
        // Offsets are stored in 32 bits; a larger buffer would make the cast below wrap.
        if (ranks.arena_.size() > 0xFFFFFFF0u) {
            malformed(origin, line_number, "too many token bytes");
        }
        ranks.offsets_.push_back(static_cast<std::uint32_t>(ranks.arena_.size()));
        ranks.max_token_bytes_ = std::max(ranks.max_token_bytes_, bytes->size());
    }
    if (ranks.size() == 0) {
        throw std::runtime_error("tokenizer ranks " + std::string(origin) + " hold no token");
    }
    ranks.build_index();
    // Runs after the index is built, because the lookup needs it. Every byte must be a token
    // itself, so any input can be split into known tokens.
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char one = static_cast<char>(byte);
        ranks.byte_ranks_[byte] = ranks.rank_of(std::string_view(&one, 1));
        if (ranks.byte_ranks_[byte] == kNone) {
            throw std::runtime_error("tokenizer ranks " + std::string(origin) + " lack the byte " +
                                     std::to_string(byte));
        }
    }
    return ranks;
}

BpeRanks BpeRanks::load(const std::filesystem::path& path) {
    std::string content;
    try {
        content = read_file_bytes(path);
    } catch (const std::system_error&) {
        throw std::runtime_error("cannot read the tokenizer ranks " + path.string() +
                                 " (written by scripts/tokenizer-data.sh)");
    }
    return parse(content, path.string());
}

void BpeRanks::build_index() {
    // A power of two lets a mask replace the modulo, and at least twice the token count keeps half
    // the slots empty, so probing ends: 1000 tokens get 2048 slots.
    std::size_t capacity = 1024;
    while (capacity < size() * 2) {
        capacity *= 2;
    }
    slots_.assign(capacity, 0);
    slot_mask_ = capacity - 1;
    for (std::uint32_t rank = 0; rank < size(); ++rank) {
        const std::string_view bytes = bytes_of(rank);
        // Looks among the tokens indexed so far, so a hit means a lower rank has the same bytes.
        if (rank_of(bytes) != kNone) {
            throw std::runtime_error("tokenizer ranks: the token of rank " + std::to_string(rank) + " appears twice");
        }
        const std::uint64_t hash = hash_bytes(bytes.data(), bytes.size());
        std::uint64_t index = hash;
        while (slots_[index & slot_mask_] != 0) {
            ++index;
        }
        // The rank is stored plus one because 0 marks an empty slot; rank 0 is kept as 1, beside
        // the hash's tag bits.
        slots_[index & slot_mask_] = (hash & kTagMask) | (std::uint64_t{rank} + 1);
    }
}

}  // namespace irvo::memory
