#include <array>
#include <string_view>

#include "tarvel/chat/chat_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::chat {
namespace {

// Characters of the message lower-cased to look for a prefix: more than the longest prefix has,
// so that no case rule that looks at the next character can change what the prefixes are tested
// against, however long the message.
constexpr std::size_t kPrefixWindow = 64;
// A declared fact of fewer characters than this is no fact.
constexpr std::size_t kShortestFactChars = 8;

}  // namespace

std::optional<std::string> declared_fact(const std::string& message_text) {
    static constexpr std::array<std::string_view, 6> kPrefixes = {
        "remember this exactly:", "remember this:", "remember:", "save this:", "store this:", "add to memory:"};
    const std::string_view mt = trim_view(message_text);
    const std::string low = to_lower(mt.substr(0, cp_byte_offset(mt, kPrefixWindow)));
    for (std::string_view prefix : kPrefixes) {
        if (!low.starts_with(prefix)) continue;
        // The fact keeps the user's capitals: cut as many characters as the prefix has.
        std::string captured = trim(mt.substr(cp_byte_offset(mt, cp_length(prefix))));
        if (cp_length(captured) >= kShortestFactChars) return captured;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace irvo::chat
