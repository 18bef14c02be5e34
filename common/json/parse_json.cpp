#include "common/json/json.h"
#include "common/text/text.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace irvo {

namespace {

constexpr std::size_t kMaxDepth = 1000;

// Position of the first bracket nested deeper than kMaxDepth, or npos. Strings are skipped so
// brackets inside them do not count.
std::size_t too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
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

    explicit ValueBuilder(Json& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const string_t&) { return put(value); }
    bool binary(binary_t& value) { return put(std::move(value)); }
    bool string(string_t& value) {
        // The lexer's buffer is taken over unless it holds much more room than text.
        if (value.capacity() <= value.size() + value.size() / 2 + 32) return put(std::move(value));
        return put(string_t(value));
    }

    bool start_object(std::size_t) {
        open_.push_back(Open{&put_value(Json::value_t::object), {}, 0});
        return true;
    }
    bool key(string_t& name) {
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
    try {
        Json value;
        ValueBuilder builder(value);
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
