#include <array>
#include <string_view>

#include "tarvel/chat/chat_internal.h"
#include "common/text/text.h"

namespace irvo::chat {

std::optional<std::string> declared_fact(const std::string& message_text) {
    static constexpr std::array<std::string_view, 6> kPrefixes = {
        "remember this exactly:", "remember this:", "remember:", "save this:", "store this:", "add to memory:"};
    const std::string mt = trim(message_text);
    const std::string low = to_lower(mt);
    for (std::string_view prefix : kPrefixes) {
        if (!low.starts_with(prefix)) continue;
        // The fact keeps the user's capitals: cut as many characters as the prefix has.
        std::string captured = trim(cp_slice(mt, static_cast<std::ptrdiff_t>(cp_length(prefix))));
        if (cp_length(captured) > 7) return captured;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace irvo::chat
