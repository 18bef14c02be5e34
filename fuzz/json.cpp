// Fuzz target: JSON text from clients, the cloud and the relay, read by parse_json. A value it
// accepts is written in each of the text forms, and the compact form reads back as the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)irvo::parsed_json_bytes(text);
    const std::optional<irvo::Json> value = irvo::try_parse_json(text);
    if (!value) {
        return 0;
    }
    const std::string compact = irvo::dumps_compact(*value);
    (void)irvo::dumps_ascii(*value);
    (void)irvo::dumps_spaced(*value);
    (void)irvo::dumps_indent2(*value);
    (void)irvo::py_repr(*value);
    const std::optional<irvo::Json> again = irvo::try_parse_json(compact);
    if (!again || *again != *value) {
        std::fprintf(stderr, "the compact form does not read back: %s\n", compact.c_str());
        std::abort();
    }
    return 0;
}
