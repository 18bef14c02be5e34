#pragma once

// Random texts glued together from a few pieces, for comparing a function with a plain
// regular expression on many inputs. Deterministic for a given seed.

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace routing_test {

class RandomText {
public:
    RandomText(std::vector<std::string_view> pieces, unsigned seed, int max_pieces = 12)
        : pieces_(std::move(pieces)), random_(seed), pick_(0, pieces_.size() - 1), length_(1, max_pieces) {}

    std::string next() {
        std::string text;
        for (int n = length_(random_); n > 0; --n) text += pieces_[pick_(random_)];
        return text;
    }

private:
    std::vector<std::string_view> pieces_;
    std::mt19937 random_;
    std::uniform_int_distribution<std::size_t> pick_;
    std::uniform_int_distribution<int> length_;
};

}  // namespace routing_test
