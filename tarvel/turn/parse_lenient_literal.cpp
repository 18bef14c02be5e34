/*
 * Reads one literal value by recursive descent over the bytes of a text and builds the matching
 * Json. read_all checks the encoding, has the value read and refuses leftover text. In between,
 * read_value looks at the next character and hands over to the reader for lists, parentheses,
 * braces, numbers or texts, and the bracket readers call read_value again for what they hold. The
 * readers share the position pos_ and leave it just after what they read. A reader that cannot go
 * on calls fail, which throws, so a partial value never comes out.
 */
#include <charconv>
#include <limits>

#include "tarvel/turn/reply_tool_call.h"
#include "common/text/case_mapping.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"

namespace irvo::turn {
namespace {

// Deeper nesting is refused rather than read on the stack.
constexpr int kMaxDepth = 200;

// These tests compare ASCII ranges directly, so they do not depend on the locale, and the bytes of
// a non-ASCII letter never count as part of a name.
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}
bool is_digit_char(char c) {
    return c >= '0' && c <= '9';
}

// Good for one read_all: pos_ only starts at 0 on construction. The reader views the text without
// owning it, so the text must outlive the reader.
class LiteralReader {
public:
    explicit LiteralReader(std::string_view text) : text_(text) {}

    Json read_all() {
        // read_quoted copies bytes without looking at them, so checking the whole input here is
        // what keeps invalid sequences out of the resulting texts.
        if (!is_valid_utf8(text_)) fail("the text is not valid UTF-8");
        Json value = read_value();
        skip_blank();
        if (pos_ < text_.size()) fail("unexpected text after the value");
        return value;
    }

private:
    // The position told is the byte offset pos_ at the time of the call, which is why some callers
    // move pos_ back to the start of a word or number before failing.
    [[noreturn]] void fail(const std::string& why) const {
        throw LiteralSyntaxError(why + " at position " + std::to_string(pos_));
    }

    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    // Near the end substr gives fewer characters than s has, so the comparison is simply false and
    // callers need no length check.
    bool at(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    // White space, line breaks, line continuations and comments.
    void skip_blank() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\f' || c == '\n' || c == '\r') {
                ++pos_;
            } else if (c == '\\' && (at("\\\n") || at("\\\r"))) {
                pos_ += 2;
            } else if (c == '#') {
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_[pos_] != '\r') ++pos_;
            } else {
                return;
            }
        }
    }

    Json read_value() {
        skip_blank();
        if (pos_ >= text_.size()) fail("a value is missing");
        const char c = text_[pos_];
        if (c == '[') return read_list();
        if (c == '(') return read_parenthesised();
        if (c == '{') return read_braced();
        if (c == '-' || c == '+') {
            ++pos_;
            skip_blank();
            // A sign may be followed by blanks, so "- 5" reads as -5, but a second sign or a
            // bracket is refused. A lone "." gets through here and is refused by read_number for
            // having no digits.
            if (pos_ >= text_.size() || !(is_digit_char(text_[pos_]) || text_[pos_] == '.'))
                fail("a sign stands before no number");
            return read_number(c == '-');
        }
        if (is_digit_char(c) || (c == '.' && pos_ + 1 < text_.size() && is_digit_char(text_[pos_ + 1]))) {
            return read_number(false);
        }
        if (c == '"' || c == '\'' || is_name_start(c)) return read_text_or_name();
        fail(std::string("unexpected character '") + c + "'");
    }

    // "[a, b]": a list.
    Json read_list() {
        const DepthGuard guard(*this);
        ++pos_;
        return read_items(Json::array(), ']');
    }

    // The further items of a list, tuple or set up to `closer`, after `items`; pos_ stands after
    // the opening bracket or after the comma that follows the last item read.
    Json read_items(Json items, char closer) {
        for (;;) {
            skip_blank();
            // Testing for the closer before each item lets "[]" and "[1, 2, ]" through, while "[,
            // 1]" fails because read_value finds a comma where a value must start.
            if (at(closer)) break;
            items.push_back(read_value());
            skip_blank();
            if (at(',')) {
                ++pos_;
                continue;
            }
            if (!at(closer)) fail(std::string("expected ',' or '") + closer + "'");
            break;
        }
        ++pos_;
        return items;
    }

    // "(x)" is x itself; "()", "(x,)" and "(x, y)" are tuples, read as lists.
    Json read_parenthesised() {
        const DepthGuard guard(*this);
        ++pos_;
        skip_blank();
        if (at(')')) {
            ++pos_;
            return Json::array();
        }
        // Whether this is a grouping or a tuple shows only after the first value: "(5)" gives 5,
        // while "(5,)" goes on to read_items, which meets the closer at once and gives a list of
        // one.
        Json first = read_value();
        skip_blank();
        if (at(')')) {
            ++pos_;
            return first;
        }
        if (!at(',')) fail("expected ',' or ')'");
        ++pos_;
        return read_items(Json::array({std::move(first)}), ')');
    }

    // A record ("{k: v, ...}") or a set ("{a, b}", read as a list).
    Json read_braced() {
        const DepthGuard guard(*this);
        ++pos_;
        skip_blank();
        // Empty braces are a record, not an empty set, so this must be settled before a first
        // value is read.
        if (at('}')) {
            ++pos_;
            return Json::object();
        }
        // The character after the first value decides the kind: a comma or the closing brace makes
        // a set, a colon makes this value the first key of a record.
        Json first = read_value();
        skip_blank();
        if (at(',')) {
            ++pos_;
            return read_items(Json::array({std::move(first)}), '}');
        }
        if (at('}')) {
            ++pos_;
            return Json::array({std::move(first)});
        }
        if (!at(':')) fail("expected ',', ':' or '}'");
        Json record = Json::object();
        for (;;) {
            // The key is checked while pos_ still stands on the colon. On later rounds first holds
            // the key read at the end of the round before.
            const std::string key = key_text(first);
            ++pos_;  // the colon
            // A key that comes twice keeps its last value, and so do two keys with the same text
            // form, such as 1 and '1'.
            record[key] = read_value();
            skip_blank();
            if (at(',')) {
                ++pos_;
                skip_blank();
                if (at('}')) break;
                first = read_value();
                skip_blank();
                if (!at(':')) fail("expected ':'");
                continue;
            }
            if (!at('}')) fail("expected ',' or '}'");
            break;
        }
        ++pos_;
        return record;
    }

    // Turns a key into text because record keys here are strings; a list or record has no place as
    // a key and is refused.
    std::string key_text(const Json& key) const {
        if (key.is_array() || key.is_object()) fail("a record key must be a text, a number, True, False or None");
        return py_str(key);
    }

    // Collects the number in digits without underscores, then converts it in one go. pos_ stands
    // after any sign, which the caller has already consumed and passes as negative.
    Json read_number(bool negative) {
        const std::size_t start = pos_;
        std::string digits;
        bool is_float = false;
        auto take_digits = [&] {
            const std::size_t from = pos_;
            while (pos_ < text_.size() && (is_digit_char(text_[pos_]) || text_[pos_] == '_')) {
                // An underscore must stand between two digits: "1_000" gives 1000, while "_1",
                // "1_" and "1__0" are refused.
                if (text_[pos_] == '_' &&
                    (pos_ == from || pos_ + 1 >= text_.size() || !is_digit_char(text_[pos_ + 1]))) {
                    fail("misplaced '_' in a number");
                }
                if (text_[pos_] != '_') digits += text_[pos_];
                ++pos_;
            }
            return pos_ > from;
        };
        const bool whole = take_digits();
        if (at('.')) {
            is_float = true;
            digits += '.';
            ++pos_;
            // Digits are needed on at least one side of the point, so "5." and ".5" are read and
            // "." is not.
            if (!take_digits() && !whole) fail("a number has no digits");
        }
        if (at('e') || at('E')) {
            is_float = true;
            digits += 'e';
            ++pos_;
            if (at('+') || at('-')) digits += text_[pos_++];
            if (!take_digits()) fail("an exponent has no digits");
        }
        // A number must end cleanly. This refuses "0x1F", "10L", "2j" and "1.2.3" instead of
        // reading their first part as the value.
        if (pos_ < text_.size() && (is_name_char(text_[pos_]) || text_[pos_] == '.')) {
            fail("unsupported number form");
        }
        // "007" is refused but "0" and "00" pass, since a run of zeros has only one meaning.
        // Floats such as "00.5" are exempt.
        if (!is_float && digits.size() > 1 && digits[0] == '0' && digits.find_first_not_of('0') != std::string::npos) {
            pos_ = start;
            fail("leading zeros in a number");
        }
        // The minus goes in before the conversion so that the lowest 64-bit value,
        // -9223372036854775808, fits; its digits alone would overflow. A plus is dropped, as
        // from_chars does not accept one.
        if (negative) digits.insert(0, "-");
        if (is_float) {
            double value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error == std::errc::result_out_of_range) {
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
            }
            if (error != std::errc() || end != digits.data() + digits.size()) fail("unreadable number");
            return value;
        }
        std::int64_t value = 0;
        // A whole number outside the 64-bit range fails rather than being rounded to a double.
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) fail("a whole number too large");
        return value;
    }

    // A text (adjacent texts joined) or one of the constants True, False and None.
    Json read_text_or_name() {
        std::string joined;
        bool any_text = false;
        for (;;) {
            // A word directly before a quote is a prefix, otherwise it is a constant. The word is
            // empty when the text has no prefix.
            const std::size_t name_start = pos_;
            while (pos_ < text_.size() && is_name_char(text_[pos_])) ++pos_;
            const std::string_view word = text_.substr(name_start, pos_ - name_start);
            if (!at('"') && !at('\'')) {
                if (word.empty()) break;
                pos_ = name_start;
                // Reached for input such as 'a' True: once a text has been read, only another text
                // may be joined to it.
                if (any_text) fail("a name follows a text");
                return read_constant(word);
            }
            const std::string prefix = to_lower(word);
            // The prefix is compared in lower case, so R and U work too. Prefixes such as b, f and
            // rb end here.
            if (prefix != "" && prefix != "u" && prefix != "r") {
                pos_ = name_start;
                fail("unsupported text prefix '" + std::string(word) + "'");
            }
            joined += read_quoted(prefix == "r");
            any_text = true;
            skip_blank();
            // Goes round again when another text or a name follows, so 'ab' "cd" gives abcd, even
            // across line breaks and comments. A name is let through so that the next round can
            // treat it as a prefix or refuse it.
            if (!at('"') && !at('\'') && !(pos_ < text_.size() && is_name_start(text_[pos_]))) break;
        }
        return joined;
    }

    // Steps over the word first and back again on failure, so that the error tells where the name
    // starts. The match is case-sensitive: "true" is refused.
    Json read_constant(std::string_view word) {
        pos_ += word.size();
        if (word == "True") return true;
        if (word == "False") return false;
        if (word == "None") return nullptr;
        pos_ -= word.size();
        fail("the name '" + std::string(word) + "' is not a literal");
    }

    // One quoted text at pos_, its escapes decoded unless `raw`.
    std::string read_quoted(bool raw) {
        const char quote = text_[pos_];
        // An empty text such as '' has two quotes, not three, so it opens with one quote and
        // closes on the next.
        const bool triple = at(std::string(3, quote));
        pos_ += triple ? 3 : 1;
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("a text is not closed");
            const char c = text_[pos_];
            // Inside a triple-quoted text, one or two quotes in a row are ordinary content; only
            // three together close it.
            if (c == quote && (!triple || at(std::string(3, quote)))) {
                pos_ += triple ? 3 : 1;
                return out;
            }
            if ((c == '\n' || c == '\r') && !triple) fail("a line break inside a one-line text");
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            if (pos_ + 1 >= text_.size()) fail("a text is not closed");
            if (raw) {
                // Both characters are kept and skipped together, so an escaped quote does not
                // close a raw text: r'\'' gives a backslash and a quote.
                out += text_.substr(pos_, 2);
                pos_ += 2;
                continue;
            }
            read_escape(out);
        }
    }

    // The escape sequence at pos_ (a backslash), decoded onto `out`.
    void read_escape(std::string& out) {
        const char e = text_[pos_ + 1];
        pos_ += 2;
        switch (e) {
            case '\n':
                return;
            case '\r':
                // A backslash before a line break joins the lines and adds nothing; CR LF counts
                // as one break, so the LF must be skipped as well.
                if (at('\n')) ++pos_;
                return;
            case '\\':
                out += '\\';
                return;
            case '\'':
                out += '\'';
                return;
            case '"':
                out += '"';
                return;
            case 'a':
                out += '\a';
                return;
            case 'b':
                out += '\b';
                return;
            case 'f':
                out += '\f';
                return;
            case 'n':
                out += '\n';
                return;
            case 'r':
                out += '\r';
                return;
            case 't':
                out += '\t';
                return;
            case 'v':
                out += '\v';
                return;
            case 'x':
                append_code_point(out, read_hex(2));
                return;
            case 'u':
                append_code_point(out, read_hex(4));
                return;
            case 'U':
                append_code_point(out, read_hex(8));
                return;
            case 'N':
                fail("named escapes are not supported");
            default:
                break;
        }
        if (e >= '0' && e <= '7') {
            char32_t value = static_cast<char32_t>(e - '0');
            // Takes up to three octal digits in all: \101 goes 1, 8, 65 and gives "A". The
            // largest, \777, is 511, well inside the Unicode range.
            for (int i = 0; i < 2 && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '7'; ++i) {
                value = value * 8 + static_cast<char32_t>(text_[pos_++] - '0');
            }
            append_code_point(out, value);
            return;
        }
        out += '\\';  // an unknown escape keeps its backslash
        // Steps back onto the character after the backslash, so that read_quoted copies it as
        // ordinary text and \d stays \d.
        pos_ -= 1;
    }

    // Needs exactly count hex digits. The largest count used is 8, which just fills 32 bits, so
    // the value cannot overflow; the Unicode range is checked by append_code_point.
    char32_t read_hex(int count) {
        char32_t value = 0;
        for (int i = 0; i < count; ++i) {
            const int digit = pos_ < text_.size() ? hex_value(text_[pos_]) : -1;
            if (digit < 0) fail("a truncated escape");
            value = value * 16 + static_cast<char32_t>(digit);
            ++pos_;
        }
        return value;
    }

    // Appends a decoded code point; a high surrogate pairs with a low one escaped right after it,
    // a surrogate alone cannot be text.
    void append_code_point(std::string& out, char32_t cp) {
        if (cp > 0x10FFFF) fail("an escape beyond the Unicode range");
        if (cp >= 0xD800 && cp <= 0xDBFF && at("\\u")) {
            const std::size_t back = pos_;
            pos_ += 2;
            const char32_t low = read_hex(4);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00));
                return;
            }
            // The second escape was no low surrogate, so the position returns to just after the
            // first one, and the failure below points there.
            pos_ = back;
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) fail("a lone surrogate escape");
        append_utf8(out, cp);
    }

    // Counts open brackets for the life of one bracket reader, so the depth falls again on every
    // way out of it. The 200th nested level is still read and the 201st fails.
    struct DepthGuard {
        explicit DepthGuard(LiteralReader& reader) : reader_(reader) {
            if (++reader_.depth_ > kMaxDepth) reader_.fail("values nested too deeply");
        }
        ~DepthGuard() { --reader_.depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        LiteralReader& reader_;
    };

    std::string_view text_;
    // Byte offset of the next unread character. It never passes the end of text_, which at()
    // relies on, as substr throws beyond the end.
    std::size_t pos_ = 0;
    int depth_ = 0;
};

}  // namespace

Json parse_lenient_literal(std::string_view text) {
    return LiteralReader(text).read_all();
}

}  // namespace irvo::turn
