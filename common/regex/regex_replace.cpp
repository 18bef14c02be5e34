/*
 * Replaces matches in a subject, using either a template or a callback. The template form parses
 * its text once into literal pieces and group numbers, wraps them in a callback and hands that to
 * the callback form, which does the copying. Since parsing comes first, a malformed template
 * throws RegexError even when the subject has no match.
 */
#include "common/regex/regex.h"
#include "common/text/code_points.h"

#include <variant>

namespace irvo {

namespace {

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// A replacement template split into literal pieces and group references.
using Piece = std::variant<std::string, std::size_t>;

std::vector<Piece> parse_template(const Regex& regex, std::string_view repl) {
    std::vector<Piece> pieces;
    std::string literal;
    // Closes the literal gathered so far, so that pieces stay in template order; an empty literal
    // adds no piece. The clear() is needed because a moved-from string has an unspecified value.
    auto flush = [&] {
        if (!literal.empty()) pieces.emplace_back(std::move(literal));
        literal.clear();
    };
    // The range check happens here, so the later m.str calls only see group numbers that the
    // pattern has. Group 0, the whole match, passes and is written "\g<0>", because "\0" is an
    // octal escape.
    auto add_group = [&](std::size_t group) {
        if (group > regex.group_count()) {
            throw RegexError("invalid group reference " + std::to_string(group) + " in replacement template");
        }
        flush();
        pieces.emplace_back(group);
    };
    std::size_t i = 0;
    while (i < repl.size()) {
        const char c = repl[i];
        if (c != '\\') {
            literal.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 == repl.size()) throw RegexError("bad escape (end of pattern) in replacement");
        const char e = repl[i + 1];
        if (e == 'g') {
            // A start past the end of the text is allowed: find then returns npos and the check
            // below throws.
            const std::size_t close = repl.find('>', i + 2);
            if (i + 2 >= repl.size() || repl[i + 2] != '<' || close == std::string_view::npos) {
                throw RegexError("missing group name in replacement template");
            }
            const std::string_view name = repl.substr(i + 3, close - (i + 3));
            if (name.empty()) throw RegexError("missing group name in replacement template");
            bool numeric = true;
            for (char d : name) numeric = numeric && is_ascii_digit(d);
            // The six-digit cap keeps std::stoul from overflowing; a longer run of digits goes
            // through the name lookup below.
            if (numeric && name.size() <= 6) {
                add_group(static_cast<std::size_t>(std::stoul(std::string(name))));
            } else {
                const std::optional<std::size_t> index = regex.named_group(name);
                if (!index) throw RegexError("unknown group name '" + std::string(name) + "'");
                add_group(*index);
            }
            i = close + 1;
        } else if (e == '0') {
            // "\0" followed by up to two more octal digits is a character.
            std::size_t k = i + 2;
            unsigned value = 0;
            // Stops at the first byte that is not octal: "\012" gives 10, a line feed, while "\08"
            // gives NUL followed by a literal 8.
            for (int n = 0; n < 2 && k < repl.size() && is_octal(repl[k]); ++n, ++k) {
                value = value * 8 + static_cast<unsigned>(repl[k] - '0');
            }
            append_utf8(literal, static_cast<char32_t>(value));
            i = k;
        } else if (is_ascii_digit(e)) {
            // Three octal digits make a character; otherwise one or two digits name a group.
            if (i + 3 < repl.size() && is_octal(e) && is_octal(repl[i + 2]) && is_octal(repl[i + 3])) {
                // For "\101" this is 1 * 64 + 0 * 8 + 1 = 65, the letter A.
                const unsigned value = static_cast<unsigned>(e - '0') * 64 +
                                       static_cast<unsigned>(repl[i + 2] - '0') * 8 +
                                       static_cast<unsigned>(repl[i + 3] - '0');
                // Three octal digits can reach 511, so "\400" (256) is refused.
                if (value > 0377) throw RegexError("octal escape value outside of range 0-0o377");
                // The value is a code point, not a raw byte: "\351" is 233 and adds U+00E9, which
                // takes two bytes in UTF-8.
                append_utf8(literal, static_cast<char32_t>(value));
                i += 4;
                continue;
            }
            std::size_t group = static_cast<std::size_t>(e - '0');
            std::size_t k = i + 2;
            // A second digit is taken whatever the number of groups: "\10" means group 10, and
            // with three groups it throws instead of reading as group 1 and a "0". "\g<1>0" writes
            // the latter.
            if (k < repl.size() && is_ascii_digit(repl[k])) {
                group = group * 10 + static_cast<std::size_t>(repl[k] - '0');
                ++k;
            }
            add_group(group);
            i = k;
        } else {
            switch (e) {
                case 'a':
                    literal.push_back('\a');
                    break;
                case 'b':
                    literal.push_back('\b');
                    break;
                case 'f':
                    literal.push_back('\f');
                    break;
                case 'n':
                    literal.push_back('\n');
                    break;
                case 'r':
                    literal.push_back('\r');
                    break;
                case 't':
                    literal.push_back('\t');
                    break;
                case 'v':
                    literal.push_back('\v');
                    break;
                case '\\':
                    literal.push_back('\\');
                    break;
                default:
                    // Unknown letters are errors, but before any other character the backslash is
                    // kept: "\." stays two characters.
                    if (is_ascii_letter(e)) {
                        throw RegexError(std::string("bad escape \\") + e + " in replacement template");
                    }
                    literal.push_back('\\');
                    literal.push_back(e);
            }
            i += 2;
        }
    }
    flush();
    return pieces;
}

}  // namespace

std::string Regex::replace_all(std::string_view subject, std::string_view replacement, std::size_t count) const {
    const std::vector<Piece> pieces = parse_template(*this, replacement);
    // The lambda refers to pieces, a local that lives until this call has returned.
    return replace_all(
        subject,
        [&pieces](const Match& m) {
            std::string text;
            for (const Piece& piece : pieces) {
                if (const auto* literal = std::get_if<std::string>(&piece)) {
                    text += *literal;
                } else {
                    text += m.str(std::get<std::size_t>(piece));
                }
            }
            return text;
        },
        count);
}

std::string Regex::replace_all(std::string_view subject, const std::function<std::string(const Match&)>& replacer,
                               std::size_t count) const {
    std::string out;
    out.reserve(subject.size());
    std::size_t last = 0;
    for_each_match(CheckedSubject(subject), count, [&](const Match& m) {
        // Copies the gap since the previous match, then the replacement: with "-" for "b" in
        // "abcb", out grows to "a-" and then "a-c-".
        out.append(subject.substr(last, m.start(0) - last));
        out += replacer(m);
        last = m.end(0);
    });
    // With no match, last is still 0 and the whole subject is copied.
    out.append(subject.substr(last));
    return out;
}

}  // namespace irvo
