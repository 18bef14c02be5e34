#include <algorithm>
#include <stdexcept>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/text/code_points.h"

namespace irvo::knowledge {
namespace {

// A position in a text, as a character index and its byte offset; it only moves forward, so a
// walk over the whole text costs one pass however many windows it cuts.
struct Cursor {
    std::size_t chars = 0;
    std::size_t bytes = 0;

    void advance_to(std::string_view text, std::size_t target) {
        while (chars < target && bytes < text.size()) {
            next_code_point(text, bytes);
            ++chars;
        }
    }
};

}  // namespace

std::vector<TextChunk> _chunk_text(std::string_view text, std::size_t chunk_chars, std::size_t overlap) {
    if (chunk_chars <= overlap) {
        throw std::invalid_argument("chunk_chars must be larger than overlap");
    }
    std::vector<TextChunk> chunks;
    const std::size_t n = cp_length(text);
    Cursor start;
    Cursor end;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t j = std::min(n, i + chunk_chars);
        start.advance_to(text, i);
        end.advance_to(text, j);
        chunks.push_back(TextChunk{i, j, std::string(text.substr(start.bytes, end.bytes - start.bytes))});
        if (j >= n) {
            break;
        }
        i = j - overlap;  // j > i + overlap here, so the start moves forward
    }
    return chunks;
}

}  // namespace irvo::knowledge
