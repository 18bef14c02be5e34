#pragma once

// JSON reading and the exact JSON text forms the system writes.
//
// Values are nlohmann::ordered_json (members keep insertion order). Integers and floats stay
// apart: 1 is written "1", 1.0 is written "1.0"; floats use Python's repr digits.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace irvo {

using Json = nlohmann::ordered_json;

// Thrown by parse_json; what() names the problem and the byte position.
class JsonParseError : public std::runtime_error {
public:
    JsonParseError(const std::string& message, std::size_t position);
    std::size_t position() const noexcept { return position_; }

private:
    std::size_t position_;
};

// Thrown by the writers for a value they cannot write (NaN/Infinity when not allowed).
class JsonWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one JSON text (surrounding white space allowed). A duplicated key keeps its first
// position and its last value. Invalid UTF-8, lone surrogate escapes ("\ud800"), trailing
// data, syntax errors, the non-standard literals NaN / Infinity and nesting deeper than 1000
// levels throw JsonParseError.
Json parse_json(std::string_view text);

// parse_json without exceptions: nullopt for text that parse_json refuses.
std::optional<Json> try_parse_json(std::string_view text) noexcept;

// An estimate, from above, of the heap memory the value parse_json(text) makes takes, found in one
// pass over the text without building it. A value costs far more than its text (a list of empty
// texts about 24 times), so a caller holding large bodies checks this before parsing. The text
// need not be valid JSON.
std::size_t parsed_json_bytes(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// Writers

struct JsonWriteOptions {
    std::string_view item_separator = ", ";  // between members / elements (one-line forms)
    std::string_view key_separator = ": ";
    bool ensure_ascii = true;  // non-ASCII as \uXXXX (surrogate pairs beyond U+FFFF)
    int indent = -1;           // >= 0: newline + this many spaces per level, item separator ","
    bool allow_nan = true;     // NaN / Infinity / -Infinity; false: JsonWriteError
};

// General writer (json.dumps with the given options). Keys and strings are escaped as
// json.dumps does: \" \\ \n \r \t \b \f, other control characters as \u00XX.
std::string dumps(const Json& value, const JsonWriteOptions& options);

// dumps appended to `out`, where the text is wanted inside a larger one.
void append_dumps(std::string& out, const Json& value, const JsonWriteOptions& options);

// About the largest piece write_dumps hands on.
inline constexpr std::size_t kJsonPieceBytes = 64 * 1024;

// dumps handed to `put` in order, in pieces of about kJsonPieceBytes (a long text goes out in
// several), for a caller that sends a large value on without holding its whole text. A failure
// `put` throws ends the writing and passes on.
void write_dumps(const Json& value, const JsonWriteOptions& options, const std::function<void(std::string_view)>& put);

// "," and ":" separators, non-ASCII kept, NaN/Infinity refused (HTTP answers).
std::string dumps_compact(const Json& value);

// ", " and ": " separators, non-ASCII escaped (json.dumps default: event data, relay frames,
// cloud request bodies, stored JSON columns).
std::string dumps_ascii(const Json& value);

// ", " and ": " separators, non-ASCII kept (json.dumps(ensure_ascii=False)).
std::string dumps_spaced(const Json& value);

// json.dumps(indent=2): members and elements on their own lines, "," and ": ", "{}" / "[]" for
// empty containers; non-ASCII escaped unless ensure_ascii is false.
std::string dumps_indent2(const Json& value, bool ensure_ascii = true);

// ---------------------------------------------------------------------------------------------
// Values read from payloads

// Python truthiness of a JSON value: false for null, false, 0, 0.0, "", [] and {}.
bool json_truthy(const Json& value) noexcept;

// True when `object` is not an object, lacks `key`, or holds an empty value there (null,
// false, zero, empty text, list or object).
bool json_is_empty(const Json& object, std::string_view key) noexcept;

// The value under `key`, or `fallback` when json_is_empty(object, key).
Json json_value_or(const Json& object, std::string_view key, const Json& fallback);

// The value under `key` when `object` is an object that has the key (whatever the value), else
// `fallback`: a dict's get(key, fallback).
Json json_get(const Json& object, std::string_view key, const Json& fallback);

// The text under `key`: "" when json_is_empty(object, key), the text itself when it is one.
// Throws std::invalid_argument "<key> must be a string" for any other value.
std::string json_text(const Json& object, std::string_view key);

// int() of a JSON value: an integer as it is, true as 1, a finite number cut toward zero, text
// spelling a whole decimal number (blanks around it allowed). Throws std::invalid_argument for
// anything else.
std::int64_t whole_number(const Json& value);

// Python's str() of a decoded JSON value, for log lines: text as it is; otherwise repr()
// ({'a': 1, 'b': [True, None, 1.5]}).
std::string py_str(const Json& value);

// Python's repr() of a decoded JSON value ('text' quoted, dict/list syntax, True/False/None).
std::string py_repr(const Json& value);

}  // namespace irvo
