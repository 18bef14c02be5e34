#include "tarvel/memory/byte_pair_merge.h"

#include <array>
#include <stdexcept>

namespace irvo::memory {

namespace {

constexpr std::uint32_t kNone = BpeRanks::kNone;

// Pieces up to this many bytes are merged by scanning all pairs for the lowest rank at each
// step: quadratic, but with no set-up cost, which wins for the short pieces of ordinary text.
constexpr std::size_t kScanLimit = 64;

void merge_by_scan(std::string_view piece, const BpeRanks& ranks, std::vector<std::uint32_t>& out) {
    struct Part {
        std::uint32_t start;
        std::uint32_t pair_rank;  // rank of this part joined with the next one
    };
    std::array<Part, kScanLimit + 1> parts;
    std::size_t count = piece.size() + 1;  // the last entry only marks the end
    for (std::size_t i = 0; i < count; ++i) {
        parts[i].start = static_cast<std::uint32_t>(i);
        parts[i].pair_rank = i + 2 < count ? ranks.rank_of(piece.substr(i, 2)) : kNone;
    }
    const auto pair_rank = [&](std::size_t i) {
        return i + 2 < count ? ranks.rank_of(piece.substr(parts[i].start, parts[i + 2].start - parts[i].start)) : kNone;
    };
    while (count > 2) {
        std::size_t best = 0;
        std::uint32_t best_rank = kNone;
        for (std::size_t i = 0; i + 2 < count; ++i) {
            if (parts[i].pair_rank < best_rank) {
                best_rank = parts[i].pair_rank;
                best = i;
            }
        }
        if (best_rank == kNone) {
            break;
        }
        for (std::size_t i = best + 1; i + 1 < count; ++i) {
            parts[i] = parts[i + 1];
        }
        --count;
        parts[best].pair_rank = pair_rank(best);
        if (best > 0) {
            parts[best - 1].pair_rank = pair_rank(best - 1);
        }
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        out.push_back(ranks.rank_of(piece.substr(parts[i].start, parts[i + 1].start - parts[i].start)));
    }
}

// Long pieces: the parts form a linked list over byte offsets and the candidate pairs sit in an
// indexed min-heap keyed by (rank, offset), so each merge costs O(log n). The heap is 4-ary
// (shallower, children side by side in memory) and its entries carry their key, so sifting reads
// no other array.
class HeapMerge {
public:
    HeapMerge(std::string_view piece, const BpeRanks& ranks)
        : piece_(piece),
          ranks_(ranks),
          size_(static_cast<std::uint32_t>(piece.size())),
          next_(size_),
          prev_(size_),
          heap_position_(size_, kAbsent) {}

    void run(std::vector<std::uint32_t>& out) {
        heap_.reserve(size_);
        for (std::uint32_t i = 0; i < size_; ++i) {
            next_[i] = i + 1;
            prev_[i] = i == 0 ? kAbsent : i - 1;
            const std::uint32_t rank = i + 1 < size_ ? ranks_.rank_of(piece_.substr(i, 2)) : kNone;
            if (rank != kNone) {
                heap_position_[i] = static_cast<std::uint32_t>(heap_.size());
                heap_.push_back(make_key(rank, i));
            }
        }
        // Heapify: sift down every entry that has children, the last one first.
        for (std::size_t k = heap_.size() > 1 ? (heap_.size() - 2) / 4 + 1 : 0; k-- > 0;) {
            sift_down(k, heap_[k]);
        }
        while (!heap_.empty()) {
            const std::uint32_t left = part_of(heap_[0]);
            const std::uint32_t right = next_[left];
            remove(right);
            next_[left] = next_[right];
            if (next_[right] < size_) {
                prev_[next_[right]] = left;
            }
            update(left);
            if (prev_[left] != kAbsent) {
                update(prev_[left]);
            }
        }
        for (std::uint32_t i = 0; i < size_; i = next_[i]) {
            out.push_back(ranks_.rank_of(piece_.substr(i, next_[i] - i)));
        }
    }

private:
    static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

    static std::uint64_t make_key(std::uint32_t rank, std::uint32_t part) { return (std::uint64_t{rank} << 32) | part; }
    static std::uint32_t part_of(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

    // Recomputes the rank of `part` joined with its successor and moves it in the heap.
    void update(std::uint32_t part) {
        const std::uint32_t follower = next_[part];
        const std::uint32_t rank =
            follower < size_ ? ranks_.rank_of(piece_.substr(part, next_[follower] - part)) : kNone;
        if (rank == kNone) {
            remove(part);
            return;
        }
        const std::uint64_t key = make_key(rank, part);
        std::size_t position = heap_position_[part];
        if (position == kAbsent) {
            position = heap_.size();
            heap_.push_back(key);
        }
        reposition(position, key);
    }

    void remove(std::uint32_t part) {
        const std::uint32_t position = heap_position_[part];
        if (position == kAbsent) {
            return;
        }
        heap_position_[part] = kAbsent;
        const std::uint64_t last = heap_.back();
        heap_.pop_back();
        if (position < heap_.size()) {
            reposition(position, last);
        }
    }

    // Puts `key` at `position` and restores the heap order around it.
    void reposition(std::size_t position, std::uint64_t key) {
        if (position > 0 && key < heap_[(position - 1) / 4]) {
            sift_up(position, key);
        } else {
            sift_down(position, key);
        }
    }

    void sift_up(std::size_t position, std::uint64_t key) {
        while (position > 0) {
            const std::size_t parent = (position - 1) / 4;
            if (heap_[parent] <= key) {
                break;
            }
            place(position, heap_[parent]);
            position = parent;
        }
        place(position, key);
    }

    void sift_down(std::size_t position, std::uint64_t key) {
        const std::size_t count = heap_.size();
        for (;;) {
            const std::size_t first = 4 * position + 1;
            if (first >= count) {
                break;
            }
            std::size_t child = first;
            const std::size_t last = first + 4 < count ? first + 4 : count;
            for (std::size_t c = first + 1; c < last; ++c) {
                if (heap_[c] < heap_[child]) {
                    child = c;
                }
            }
            if (key <= heap_[child]) {
                break;
            }
            place(position, heap_[child]);
            position = child;
        }
        place(position, key);
    }

    void place(std::size_t position, std::uint64_t key) {
        heap_[position] = key;
        heap_position_[part_of(key)] = static_cast<std::uint32_t>(position);
    }

    std::string_view piece_;
    const BpeRanks& ranks_;
    std::uint32_t size_;
    std::vector<std::uint32_t> next_;           // offset of the following part (size_ at the end)
    std::vector<std::uint32_t> prev_;           // offset of the preceding part, kAbsent for the first
    std::vector<std::uint32_t> heap_position_;  // place of a part's pair in heap_, kAbsent when none
    std::vector<std::uint64_t> heap_;           // (rank << 32 | offset) of each part that has a pair rank
};

}  // namespace

void byte_pair_encode(std::string_view piece, const BpeRanks& ranks, std::vector<std::uint32_t>& out) {
    if (piece.size() == 1) {
        out.push_back(ranks.byte_rank(static_cast<unsigned char>(piece[0])));
        return;
    }
    if (const std::uint32_t whole = ranks.rank_of(piece); whole != kNone) {
        out.push_back(whole);
        return;
    }
    if (piece.size() >= 0xFFFFFFFFu) {
        throw std::length_error("tokenizer: a piece of 4 GiB or more cannot be encoded");
    }
    if (piece.size() <= kScanLimit) {
        merge_by_scan(piece, ranks, out);
    } else {
        HeapMerge(piece, ranks).run(out);
    }
}

}  // namespace irvo::memory
