/*
 * Searches the whole view by its length, so a NUL is found at any position.
 */
#include <stdexcept>

#include "common/db/db_scope.h"

namespace irvo {

void refuse_nul(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("A string literal cannot contain NUL (0x00) characters.");
    }
}

}  // namespace irvo
