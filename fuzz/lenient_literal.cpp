// Fuzz target: the lenient literal parser that reads a tool call a model wrote as Python values
// (quotes of every kind, prefixes and escapes, numbers, nested lists, records, tuples and sets,
// comments). It reads or refuses with LiteralSyntaxError; the value it reads can be written out.

#include <cstdint>
#include <string_view>

#include "common/json/json.h"
#include "tarvel/turn/reply_tool_call.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const irvo::Json value = irvo::turn::parse_lenient_literal(text);
        (void)irvo::dumps_spaced(value);
    } catch (const irvo::turn::LiteralSyntaxError&) {
        // not a literal
    }
    return 0;
}
