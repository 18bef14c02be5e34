// Fuzz target: the tool calls taken from a model's reply: the code pack's extractor (JSON objects
// among prose and fences, the two XML forms) and the general pack's first call with its reading
// as JSON, as a literal, or salvaged.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "common/text/utf8_decode.h"
#include "tarvel/codeedit/codeedit.h"
#include "tarvel/turn/reply_tool_call.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const irvo::codeedit::ToolCallExtractor extractor;
    try {
        (void)extractor.extract_all_tool_calls(reply);
    } catch (const std::invalid_argument&) {
        // an XML call whose workspace_id is no integer
    }
    // The general pack's replies are texts of the cloud's JSON answers, so always UTF-8.
    if (!irvo::is_valid_utf8(reply)) {
        return 0;
    }
    const std::optional<irvo::turn::FoundToolCall> found = irvo::turn::find_tool_call(reply);
    if (found) {
        if (found->json_start >= reply.size()) {
            std::abort();
        }
        if (!irvo::turn::parse_tool_call(found->json_str)) {
            (void)irvo::turn::salvage_tool_call(found->json_str, 7);
        }
    }
    return 0;
}
