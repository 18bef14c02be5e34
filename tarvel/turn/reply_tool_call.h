#pragma once

// Tool calls that the general pack's model writes into its reply text, as
// {"tool_name": "...", "parameters": {...}}: finding the first call of a reply and reading it.
// Not part of the area's interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json/json.h"

namespace irvo::turn {

// The first tool call of a reply.
struct FoundToolCall {
    std::size_t json_start = 0;  // byte offset of the call's opening brace
    std::string json_str;        // the call from that brace to the brace that closes it, counted
                                 // blindly (braces inside strings count too); "" when the count
                                 // never returns to zero
};

// Finds the first tool call of `reply`: nothing when the reply holds no text of the form
// {"tool_name": "<word>" ... } (quotes around tool_name optional, either quote kind, white space
// allowed after the brace, so pretty-printed calls count), or when it holds neither {"tool_name"
// nor {'tool_name (again with white space allowed after the brace). The call starts at the first
// {"tool_name" opening, else at the first {'tool_name one.
std::optional<FoundToolCall> find_tool_call(std::string_view reply);

// Reads a call's text as JSON, and when that is not valid JSON as a literal
// (parse_lenient_literal). Nothing when both refuse it.
std::optional<Json> parse_tool_call(std::string_view json_str);

// A text that is no literal value.
class LiteralSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a literal value written as a model writes Python values: text in single, double or
// triple quotes (with the prefixes u and r, escapes decoded, adjacent texts joined), decimal
// numbers with an optional sign, lists, records, tuples and sets (both become lists, in the
// order written), a trailing comma before a closing bracket, True, False and None, and # comments.
// It only reads: any other name (true, null, a variable), a call, an operator, bytes and f-strings
// are refused. Record keys that are numbers, True, False or None become their text form.
// Throws LiteralSyntaxError.
Json parse_lenient_literal(std::string_view text);

// Reads what it can of a write call that neither parse accepts, by four patterns over its text:
// {"tool_name": the double-quoted "tool_name" value or "", "parameters": {"project_id": the digits
// after "project_id" or `project_id`, "filename": the double-quoted "filename" value or
// "document.txt", "content": the text between "content": " and the last quote followed by two
// closing braces, or ""}}. The captured texts stay as written (escapes are not decoded).
Json salvage_tool_call(std::string_view json_str, std::int64_t project_id);

}  // namespace irvo::turn
