/*
 * Gives leading_chunks SIZE_MAX as its bound, so that no chunk count cuts the text short, and
 * keeps the texts alone.
 */
#include "tarvel/memory/uncalled/uncalled.h"

#include <cstdint>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"

namespace irvo::memory {

std::vector<std::string> split_into_chunks(std::string_view text, int max_tokens, int overlap) {
    return leading_chunks(text, max_tokens, overlap, SIZE_MAX).texts;
}

}  // namespace irvo::memory
