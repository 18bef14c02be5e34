/*
 * Folds and compares text by mapping the bytes A to Z alone, independent of the process locale.
 */
#include "common/http/ascii.h"

namespace irvo {
namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = lower(c);
    }
    return result;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding keeps the length, so texts of different sizes cannot match, and the loop may index
    // both.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace irvo
