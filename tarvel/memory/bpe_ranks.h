#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace irvo::memory {

// The tokens of a byte-pair vocabulary: each token is a byte string whose rank is its id and its
// merge priority (lower merges first). Immutable after construction; safe to share across threads.
class BpeRanks {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Parses the text form with one "<base64 bytes> <rank>" line per token, ranks 0, 1, 2, ... in
    // order. Every single byte must be a token and no byte string may appear twice. Throws
    // std::runtime_error naming `origin` and the line for anything else.
    static BpeRanks parse(std::string_view text, std::string_view origin);

    // Reads and parses the file. Throws std::runtime_error when it cannot be read.
    static BpeRanks load(const std::filesystem::path& path);

    // Rank of the token with exactly these bytes, or kNone.
    std::uint32_t rank_of(std::string_view bytes) const noexcept {
        if (bytes.size() > max_token_bytes_ || bytes.empty()) {
            return kNone;
        }
        const std::uint64_t hash = hash_bytes(bytes.data(), bytes.size());
        const std::uint64_t tag = hash & kTagMask;
        for (std::uint64_t index = hash;; ++index) {
            const std::uint64_t slot = slots_[index & slot_mask_];
            if (slot == 0) {
                return kNone;
            }
            if ((slot & kTagMask) == tag) {
                const std::uint32_t rank = static_cast<std::uint32_t>(slot) - 1;
                const std::uint32_t begin = offsets_[rank];
                if (offsets_[rank + 1] - begin == bytes.size() &&
                    std::memcmp(arena_.data() + begin, bytes.data(), bytes.size()) == 0) {
                    return rank;
                }
            }
        }
    }

    // Rank of the one-byte token `byte`.
    std::uint32_t byte_rank(unsigned char byte) const noexcept { return byte_ranks_[byte]; }

    // Bytes of the token with this rank. Precondition: rank < size().
    std::string_view bytes_of(std::uint32_t rank) const noexcept {
        return std::string_view(arena_).substr(offsets_[rank], offsets_[rank + 1] - offsets_[rank]);
    }

    std::size_t size() const noexcept { return offsets_.size() - 1; }
    // Bytes of the longest token.
    std::size_t max_token_bytes() const noexcept { return max_token_bytes_; }

private:
    // High bits of a hash kept in a slot to skip most byte comparisons; the low bits hold rank + 1.
    static constexpr std::uint64_t kTagMask = 0xFFFFFFFF00000000ull;

    static std::uint64_t hash_bytes(const char* data, std::size_t size) noexcept {
        constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
        std::uint64_t hash = (size + 1) * kMul;
        while (size >= 8) {
            std::uint64_t word;
            std::memcpy(&word, data, 8);
            hash = (hash ^ word) * kMul;
            hash ^= hash >> 31;
            data += 8;
            size -= 8;
        }
        if (size >= 4) {
            std::uint32_t head;
            std::uint32_t tail;
            std::memcpy(&head, data, 4);
            std::memcpy(&tail, data + size - 4, 4);
            hash = (hash ^ ((std::uint64_t{head} << 32) | tail)) * kMul;
        } else if (size > 0) {
            const auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(data[i])}; };
            hash = (hash ^ (byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16))) * kMul;
        }
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 32;
        return hash;
    }

    BpeRanks() = default;
    void build_index();

    std::string arena_;                   // the bytes of all tokens, by rank
    std::vector<std::uint32_t> offsets_;  // size() + 1 offsets into arena_
    std::vector<std::uint64_t> slots_;    // open addressing; 0 = empty
    std::uint64_t slot_mask_ = 0;
    std::size_t max_token_bytes_ = 0;
    std::array<std::uint32_t, 256> byte_ranks_{};
};

}  // namespace irvo::memory
