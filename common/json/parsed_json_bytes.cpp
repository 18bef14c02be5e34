#include "common/json/json.h"

#include <algorithm>

namespace irvo {
namespace {

// Costs of nlohmann::ordered_json values on a 64-bit heap, rounded up: a value's 16-byte slot in
// its list or object (twice, for the room a growing list keeps), the heap block of a list's or
// object's vector, of a text's std::string, a member's key string (with the same room), and the
// block of a text too long for the string itself.
constexpr std::size_t kSlot = 32;
constexpr std::size_t kContainer = 48;
constexpr std::size_t kString = 48;
constexpr std::size_t kKey = 64;

std::size_t text_block(std::size_t length) {
    return length > 15 ? ((length + 1 + 8 + 15) / 16) * 16 : 0;
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::size_t parsed_json_bytes(std::string_view text) noexcept {
    std::size_t total = kSlot;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t start = i + 1;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            const std::size_t length = std::min(i, text.size()) - start;
            std::size_t next = i + 1;
            while (next < text.size() && is_json_space(text[next])) ++next;
            const bool key = next < text.size() && text[next] == ':';
            total += key ? kKey + text_block(length) : kSlot + kString + text_block(length);
        } else if (c == '[' || c == '{') {
            total += kSlot + kContainer;
        } else if (c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n') {
            total += kSlot;
            while (i + 1 < text.size() && !is_json_space(text[i + 1]) && text[i + 1] != ',' && text[i + 1] != ']' &&
                   text[i + 1] != '}' && text[i + 1] != ':') {
                ++i;
            }
        }
    }
    return total;
}

}  // namespace irvo
