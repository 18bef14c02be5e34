#include "common/json/json.h"
#include "common/text/char_classes.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace irvo {

namespace {

constexpr std::size_t kMaxDepth = 1000;

// The position of the quote that closes the string whose text starts at `from` (just after its
// opening quote), or npos: the first quote after `from` that no backslash escapes, i.e. that an
// even run of backslashes precedes. Found with memchr rather than byte by byte.
std::size_t string_end(std::string_view text, std::size_t from) {
    while (from < text.size()) {
        const void* found = std::memchr(text.data() + from, '"', text.size() - from);
        if (found == nullptr) return std::string_view::npos;
        const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        std::size_t backslashes = 0;
        while (quote - backslashes > from && text[quote - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return quote;
        from = quote + 1;
    }
    return std::string_view::npos;
}

// Position of the first bracket nested deeper than kMaxDepth, or npos. Strings are skipped so
// brackets inside them do not count.
std::size_t too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            i = string_end(text, i + 1);
            if (i == std::string_view::npos) break;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}

// The parser's lexer reads a string a byte at a time and keeps each byte twice (the value and the
// token for its error messages): a message of 32 MiB in a request body took seconds. A string
// literal at least this long is decoded here instead, and the parser reads an empty one in its
// place.
constexpr std::size_t kLongString = 4096;

// True when the bytes hold none below 0x20, which a JSON string must escape.
bool no_control_bytes(std::string_view bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        if (((word - kOnes * 0x20) & ~word & kHighs) != 0) return false;  // some byte is below 0x20
    }
    for (; i < bytes.size(); ++i) {
        if (static_cast<unsigned char>(bytes[i]) < 0x20) return false;
    }
    return true;
}

// Four hex digits at `at`, or -1.
long hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hex_value(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// The value of a string literal's text (between its quotes) as the parser makes it, or nullopt
// when the parser would refuse it (a raw control byte, an unknown escape, a lone surrogate,
// invalid UTF-8): such a literal is left to the parser, whose error message then stands.
std::optional<std::string> decoded_string(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    std::size_t at = 0;
    while (true) {
        const std::size_t escape = body.find('\\', at);
        const std::string_view plain = body.substr(at, escape == std::string_view::npos ? body.npos : escape - at);
        if (!no_control_bytes(plain) || !is_valid_utf8(plain)) return std::nullopt;
        out.append(plain);
        if (escape == std::string_view::npos) return out;
        if (escape + 1 >= body.size()) return std::nullopt;
        at = escape + 2;
        switch (body[escape + 1]) {
            case '"':
                out += '"';
                break;
            case '\\':
                out += '\\';
                break;
            case '/':
                out += '/';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                long cp = hex4(body, at);
                if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return std::nullopt;
                at += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (body.substr(at, 2) != "\\u") return std::nullopt;
                    const long low = hex4(body, at + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    at += 6;
                }
                append_utf8(out, static_cast<char32_t>(cp));
                break;
            }
            default:
                return std::nullopt;
        }
    }
}

// A JSON text with its long string literals emptied, and their values in the order the parser
// meets string literals (keys and values alike).
struct Skeleton {
    std::string text;
    std::vector<std::pair<std::size_t, std::string>> strings;  // literal's ordinal, its value
};

// The skeleton of `text`, or nullopt when it has no long literal that decodes.
std::optional<Skeleton> skeleton_of(std::string_view text) {
    Skeleton skeleton;
    std::size_t copied = 0;  // text before this is in skeleton.text
    std::size_t ordinal = 0;
    for (std::size_t at = 0;; ++ordinal) {
        const void* found = std::memchr(text.data() + at, '"', text.size() - at);
        if (found == nullptr) break;
        const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
        const std::size_t close = string_end(text, open + 1);
        if (close == std::string_view::npos) break;
        at = close + 1;
        if (close - open - 1 < kLongString) continue;
        std::optional<std::string> value = decoded_string(text.substr(open + 1, close - open - 1));
        if (!value) continue;
        if (skeleton.strings.empty()) skeleton.text.reserve(text.size() / 8);
        skeleton.text.append(text.substr(copied, open + 1 - copied));
        copied = close;
        skeleton.strings.emplace_back(ordinal, std::move(*value));
    }
    if (skeleton.strings.empty()) return std::nullopt;
    skeleton.text.append(text.substr(copied));
    return skeleton;
}

// The parser quotes the token it stopped in ("last read: '...'"), which may be a whole long
// string of the input: only its end is kept.
void shorten_last_read(std::string& message) {
    constexpr std::size_t kKept = 40;
    const std::string marker = "last read: '";
    const std::size_t start = message.find(marker);
    if (start == std::string::npos) return;
    const std::size_t from = start + marker.size();
    std::size_t end = message.find("'; expected", from);
    if (end == std::string::npos) end = message.rfind('\'');
    if (end == std::string::npos || end < from) return;
    const std::string_view token(message.data() + from, end - from);
    const std::size_t length = cp_length(token);
    if (length <= kKept) return;
    message.replace(from, end - from, "..." + cp_slice(token, static_cast<std::ptrdiff_t>(length - kKept)));
}

std::string clean_message(const char* what) {
    std::string message = what;
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!message.empty() && message[0] == '[') {
        const std::size_t close = message.find("] ");
        if (close != std::string::npos) message.erase(0, close + 2);
    }
    shorten_last_read(message);
    return "invalid JSON: " + message;
}

// Builds the parsed value like the library's own builder, but finds a repeated key of a large
// object through a hash table of its own: the ordered object looks keys up one by one, which
// made an object of n keys cost n * n / 2 comparisons (80,000 keys took five seconds).
class ValueBuilder {
public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // `strings`: values decoded ahead of the parse for the literals of these ordinals (emptied in
    // the text the parser reads).
    ValueBuilder(Json& root, std::vector<std::pair<std::size_t, std::string>>* strings)
        : root_(root), strings_(strings) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const string_t&) { return put(value); }
    bool binary(binary_t& value) { return put(std::move(value)); }
    bool string(string_t& value) {
        take_decoded(value);
        // The lexer's buffer is taken over unless it holds much more room than text.
        if (value.capacity() <= value.size() + value.size() / 2 + 32) return put(std::move(value));
        return put(string_t(value));
    }

    bool start_object(std::size_t) {
        open_.push_back(Open{&put_value(Json::value_t::object), {}, 0});
        return true;
    }
    bool key(string_t& name) {
        take_decoded(name);
        Open& object = open_.back();
        auto& members = *object.value->get_ptr<Json::object_t*>();
        auto& list = static_cast<Json::object_t::Container&>(members);
        if (const std::size_t found = object.find(list, name); found != kNone) {
            slot_ = &list[found].second;  // a repeated key keeps its place and takes the last value
            return true;
        }
        if (list.size() == list.capacity()) {
            // A member's key is const: the vector's own growth would copy every value (a long text
            // too) rather than move it.
            Json::object_t::Container grown;
            grown.reserve(list.empty() ? 1 : list.size() * 2);
            for (auto& member : list) grown.emplace_back(member.first, std::move(member.second));
            list.swap(grown);
        }
        list.emplace_back(std::move(name), nullptr);
        object.added(list);
        slot_ = &list.back().second;
        return true;
    }
    bool end_object() {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        open_.push_back(Open{&put_value(Json::value_t::array), {}, 0});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    template <typename Error>
    bool parse_error(std::size_t, const std::string&, const Error& error) {
        throw error;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kLinear = 16;  // objects up to this size are searched one by one

    // An object or list being filled; objects past kLinear members index their keys.
    struct Open {
        Json* value;
        std::vector<std::size_t> slots;  // open addressing: member index + 1, 0 for empty
        std::size_t indexed;             // members entered in `slots`

        using Members = Json::object_t::Container;

        std::size_t find(const Members& list, std::string_view name) const {
            if (slots.empty()) {
                for (std::size_t i = 0; i < list.size(); ++i) {
                    if (list[i].first == name) return i;
                }
                return kNone;
            }
            const std::size_t mask = slots.size() - 1;
            for (std::size_t at = std::hash<std::string_view>{}(name)&mask; slots[at] != 0; at = (at + 1) & mask) {
                if (list[slots[at] - 1].first == name) return slots[at] - 1;
            }
            return kNone;
        }

        void added(const Members& list) {
            if (list.size() <= kLinear) return;
            if (list.size() * 2 > slots.size()) {
                slots.assign(std::max<std::size_t>(64, slots.size() * 2), 0);
                indexed = 0;
            }
            const std::size_t mask = slots.size() - 1;
            for (; indexed < list.size(); ++indexed) {
                std::size_t at = std::hash<std::string_view>{}(list[indexed].first) & mask;
                while (slots[at] != 0) at = (at + 1) & mask;
                slots[at] = indexed + 1;
            }
        }
    };

    // Swaps in the decoded value when the literal just read is one emptied ahead of the parse.
    void take_decoded(string_t& value) {
        const std::size_t ordinal = strings_read_++;
        if (strings_ == nullptr || next_decoded_ == strings_->size()) return;
        auto& [decoded_ordinal, decoded] = (*strings_)[next_decoded_];
        if (decoded_ordinal != ordinal) return;
        value.swap(decoded);
        ++next_decoded_;
    }

    template <typename Value>
    bool put(Value&& value) {
        put_value(std::forward<Value>(value));
        return true;
    }

    template <typename Value>
    Json& put_value(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            parent.get_ptr<Json::array_t*>()->emplace_back(std::forward<Value>(value));
            return parent.get_ptr<Json::array_t*>()->back();
        }
        *slot_ = Json(std::forward<Value>(value));
        return *slot_;
    }

    Json& root_;
    std::vector<std::pair<std::size_t, std::string>>* strings_;
    std::size_t strings_read_ = 0;  // string literals read so far, keys included
    std::size_t next_decoded_ = 0;  // the first entry of strings_ not yet taken
    std::vector<Open> open_;
    Json* slot_ = nullptr;  // where the value of the last key goes
};

}  // namespace

JsonParseError::JsonParseError(const std::string& message, std::size_t position)
    : std::runtime_error(message), position_(position) {}

Json parse_json(std::string_view text) {
    // The parser takes a NUL byte for the end of the input and would ignore what follows it. No
    // JSON text holds a raw NUL (inside strings it must be escaped), so the first one is the error.
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        throw JsonParseError("invalid JSON: unexpected NUL byte at byte " + std::to_string(nul), nul + 1);
    }
    const std::size_t deep = too_deep_at(text);
    if (deep != std::string_view::npos) {
        throw JsonParseError("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels at byte " +
                                 std::to_string(deep),
                             deep);
    }
    if (text.size() > kLongString) {
        // The skeleton parses as the text would with the long literals' values in place; where it
        // fails the whole text is parsed below, for the parser's own error at its own position.
        if (std::optional<Skeleton> skeleton = skeleton_of(text)) {
            try {
                Json value;
                ValueBuilder builder(value, &skeleton->strings);
                const std::string_view skeleton_text = skeleton->text;
                Json::sax_parse(skeleton_text.begin(), skeleton_text.end(), &builder);
                return value;
            } catch (const Json::exception&) {
            }
        }
    }
    try {
        Json value;
        ValueBuilder builder(value, nullptr);
        Json::sax_parse(text.begin(), text.end(), &builder);
        return value;
    } catch (const Json::parse_error& e) {
        throw JsonParseError(clean_message(e.what()), e.byte);
    } catch (const Json::exception& e) {
        throw JsonParseError(clean_message(e.what()), 0);
    }
}

std::optional<Json> try_parse_json(std::string_view text) noexcept {
    try {
        return parse_json(text);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace irvo
