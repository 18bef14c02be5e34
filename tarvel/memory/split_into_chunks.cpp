/*
 * Splits text into overlapping windows of tokens and decodes each window back into a string; empty
 * token lists give no chunks.
 */
#include <algorithm>
#include <stdexcept>

#include "tarvel/memory/memory.h"

namespace irvo::memory {

std::vector<std::string> split_into_chunks(std::string_view text, int max_tokens, int overlap) {
    // Keeps step at 1 or more; a step of 0 would divide by zero below.
    if (overlap < 0 || max_tokens <= overlap) {
        throw std::invalid_argument("split_into_chunks needs max_tokens > overlap >= 0 (got " +
                                    std::to_string(max_tokens) + " and " + std::to_string(overlap) + ")");
    }
    const std::vector<std::uint32_t> tokens = encode(text);
    const std::size_t count = tokens.size();
    const auto window = static_cast<std::size_t>(max_tokens);
    const auto step = static_cast<std::size_t>(max_tokens - overlap);

    std::vector<std::string> chunks;
    chunks.reserve((count + step - 1) / step);
    // Ten tokens with max_tokens 4 and overlap 1 give step 3 and the ranges 0-4, 3-7, 6-10 and
    // 9-10, end excluded.
    for (std::size_t start = 0; start < count; start += step) {
        chunks.push_back(decode(tokens, start, std::min(start + window, count)));
    }
    return chunks;
}

}  // namespace irvo::memory
