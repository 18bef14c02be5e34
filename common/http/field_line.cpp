/*
 * Splits a header line at its first colon and checks both halves byte by byte. The functions share
 * no state and report a misfit through their return value, without throwing.
 */
#include "common/http/field_line.h"

#include <string_view>

namespace irvo {
namespace {

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool is_field_text(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 would compare as negative and be refused as a
        // control character.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_token_char(c)) {
            return false;
        }
    }
    return true;
}

std::optional<std::pair<std::string, std::string>> parse_field_line(std::string_view line) {
    const std::size_t colon = line.find(':');
    // The colon's index is the name's length, so an overlong name is refused before its characters
    // are looked at.
    if (colon == std::string_view::npos || colon > kMaxFieldNameBytes) {
        return std::nullopt;
    }
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) {
        value.remove_prefix(1);
    }
    while (!value.empty() && is_blank(value.back())) {
        value.remove_suffix(1);
    }
    // The limit counts the value after trimming. An empty name fails in is_token, while an empty
    // value passes.
    if (!is_token(name) || value.size() > kMaxFieldValueBytes || !is_field_text(value)) {
        return std::nullopt;
    }
    return std::make_pair(std::string(name), std::string(value));
}

}  // namespace irvo
