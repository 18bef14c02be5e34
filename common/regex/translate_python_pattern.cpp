#include "common/regex/regex.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"

#include <cstdio>

namespace irvo {

namespace {

// The white-space set of irvo::is_space as character-class items.
constexpr std::string_view kSpaceItems =
    "\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}";

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// For "\u" / "\U" at pattern[i] (the backslash), the PCRE2 form "\x{...}" when the required
// hex digits follow; advances i past the escape. Empty when they do not.
std::string unicode_escape(std::string_view pattern, std::size_t& i) {
    const std::size_t digits = pattern[i + 1] == 'u' ? 4 : 8;
    if (i + 2 + digits > pattern.size()) return {};
    for (std::size_t k = 0; k < digits; ++k) {
        if (hex_value(pattern[i + 2 + k]) < 0) return {};
    }
    std::string out = "\\x{" + std::string(pattern.substr(i + 2, digits)) + "}";
    i += 2 + digits;
    return out;
}

// Translates the escape at pattern[i] (a backslash with at least one byte after it) into out
// and advances i past it. Inside a class `\S` is reported through has_not_space and emits
// nothing.
void translate_escape(std::string_view pattern, std::size_t& i, bool in_class, std::string& out, bool* has_not_space) {
    const char c = pattern[i + 1];
    switch (c) {
        case 's':
            out += in_class ? std::string(kSpaceItems) : "[" + std::string(kSpaceItems) + "]";
            i += 2;
            return;
        case 'S':
            if (in_class) {
                *has_not_space = true;
            } else {
                out += "[^" + std::string(kSpaceItems) + "]";
            }
            i += 2;
            return;
        case 'Z':
            out += in_class ? "Z" : "\\z";
            i += 2;
            return;
        case 'v':
            out += "\\x{0b}";
            i += 2;
            return;
        case 'u':
        case 'U': {
            std::string converted = unicode_escape(pattern, i);
            if (!converted.empty()) {
                out += converted;
                return;
            }
            break;
        }
        default:
            break;
    }
    out.push_back('\\');
    out.push_back(c);
    i += 2;
}

// The white-space characters that the class items (PCRE2 syntax, without brackets) do not
// match, as class items.
std::string spaces_not_matched_by(const std::string& items) {
    static constexpr char32_t kSpaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
                                           0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                           0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    std::string rest;
    if (items.empty()) {
        rest = kSpaceItems;
        return rest;
    }
    const Regex probe("[" + items + "]");
    for (char32_t cp : kSpaces) {
        std::string ch;
        append_utf8(ch, cp);
        if (!probe.is_full_match(ch)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\x{%x}", static_cast<unsigned>(cp));
            rest += buf;
        }
    }
    return rest;
}

}  // namespace

std::string translate_python_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size() + 16);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\\' && i + 1 < pattern.size()) {
            translate_escape(pattern, i, false, out, nullptr);
            continue;
        }
        if (c == '(' && pattern.substr(i, 3) == "(?#") {
            // A comment runs to the next ")" and is copied as it is.
            const std::size_t close = pattern.find(')', i);
            const std::size_t end = close == std::string_view::npos ? pattern.size() : close + 1;
            out.append(pattern.substr(i, end - i));
            i = end;
            continue;
        }
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == ',') {
            // Python reads "{,n}" as "{0,n}".
            std::size_t k = i + 2;
            while (k < pattern.size() && is_ascii_digit(pattern[k])) ++k;
            if (k > i + 2 && k < pattern.size() && pattern[k] == '}') {
                out += "{0";
                out.append(pattern.substr(i + 1, k - i));
                i = k + 1;
                continue;
            }
        }
        if (c != '[') {
            out.push_back(c);
            ++i;
            continue;
        }
        // A character class: "[", optional "^", a leading "]" is literal, up to the closing "]".
        std::size_t k = i + 1;
        bool negated = false;
        if (k < pattern.size() && pattern[k] == '^') {
            negated = true;
            ++k;
        }
        std::string items;
        bool has_not_space = false;
        if (k < pattern.size() && pattern[k] == ']') {
            items += "\\]";
            ++k;
        }
        bool closed = false;
        while (k < pattern.size()) {
            const char d = pattern[k];
            if (d == ']') {
                closed = true;
                ++k;
                break;
            }
            if (d == '\\' && k + 1 < pattern.size()) {
                translate_escape(pattern, k, true, items, &has_not_space);
                continue;
            }
            if (d == '[') {
                items += "\\[";  // Python has no nested or POSIX classes
            } else {
                items.push_back(d);
            }
            ++k;
        }
        if (!closed) {
            // Unterminated: leave it to PCRE2 to report.
            out.append(pattern.substr(i));
            break;
        }
        if (!has_not_space) {
            out += negated ? "[^" : "[";
            out += items;
            out += "]";
        } else {
            // With \S inside, the class is the complement of "the white space that the other items
            // do not match" (or, negated, exactly that white space): one plain class either way.
            const std::string rest = spaces_not_matched_by(items);
            if (negated) {
                out += rest.empty() ? "[^\\x{0}-\\x{10ffff}]" : "[" + rest + "]";
            } else {
                out += rest.empty() ? "[\\x{0}-\\x{10ffff}]" : "[^" + rest + "]";
            }
        }
        i = k;
    }
    return out;
}

}  // namespace irvo
