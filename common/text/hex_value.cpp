/*
 * Turns a hexadecimal digit into its value by range tests: 'b' gives 11.
 */
#include "common/text/char_classes.h"

namespace irvo {

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace irvo
