#pragma once

#include <cstddef>
#include <string_view>

namespace irvo::memory {

// Cuts text into the pieces that the cl100k_base vocabulary encodes one at a time: contractions,
// runs of letters with at most one leading non-letter, groups of up to three digits, runs of
// other symbols, and white space, by the vocabulary's split pattern.
//
// The text must be valid UTF-8 and must outlive the splitter. Each thread may run its own
// splitters; the compiled pattern is shared.
class Cl100kSplitter {
public:
    explicit Cl100kSplitter(std::string_view text) : text_(text) {}

    // Sets `piece` to the next piece and answers true, or answers false at the end of the text.
    bool next(std::string_view& piece);

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

}  // namespace irvo::memory
