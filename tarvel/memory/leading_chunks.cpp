/*
 * Cuts a text into overlapping token windows by encoding only as many tokens as the requested
 * chunks can reach, decoding each window back to text, and telling from the token count whether
 * chunks remain.
 */
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"

namespace irvo::memory {

LeadingChunks leading_chunks(std::string_view text, int max_tokens, int overlap, std::size_t max_chunks) {
    if (overlap < 0 || max_tokens <= overlap) {
        throw std::invalid_argument("split_into_chunks needs max_tokens > overlap >= 0 (got " +
                                    std::to_string(max_tokens) + " and " + std::to_string(overlap) + ")");
    }
    const auto window = static_cast<std::size_t>(max_tokens);
    const auto step = static_cast<std::size_t>(max_tokens - overlap);
    // The first max_chunks chunks reach token (max_chunks - 1) * step + window; the text has more
    // chunks when it has more than max_chunks * step tokens, which is fewer.
    LeadingChunks out;
    // Handled apart because max_chunks - 1 would wrap around below; one token is enough to show
    // that the text has a chunk.
    if (max_chunks == 0) {
        out.more = !encode(text, 1).empty();
        return out;
    }
    // A limit this large, such as SIZE_MAX, would overflow the token arithmetic, so the whole text
    // is encoded instead.
    const bool all = max_chunks > (SIZE_MAX - window) / step;
    const std::vector<std::uint32_t> tokens = all ? encode(text) : encode(text, (max_chunks - 1) * step + window);
    const std::size_t count = tokens.size();

    out.texts.reserve(std::min((count + step - 1) / step, max_chunks));
    // A window starts at every step below count, even if the one before already reached the end:
    // 230 tokens with window 256 and step 224 give [0, 230) and [224, 230).
    for (std::size_t start = 0; start < count && (all || out.texts.size() < max_chunks); start += step) {
        out.texts.push_back(decode(tokens, start, std::min(start + window, count)));
    }
    out.more = !all && count > max_chunks * step;
    return out;
}

}  // namespace irvo::memory
