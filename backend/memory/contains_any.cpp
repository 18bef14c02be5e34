/*
 * Tries the phrases in order and stops at the first hit; an empty list gives false.
 */
#include "backend/memory/memory_internal.h"

namespace irvo::memory {

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    for (const std::string_view phrase : phrases) {
        if (text.find(phrase) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace irvo::memory
