#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/text/contains_any.h"

namespace irvo {
namespace {

// From this length on the text is read once for all phrases instead of once per phrase.
constexpr std::size_t kOnePassFrom = 64 * 1024;

// One walk over the text: at each place, only the phrases that begin with the two bytes found
// there are compared.
bool contains_any_in_one_pass(std::string_view text, std::span<const std::string_view> phrases) {
    std::vector<std::vector<std::string_view>> groups(1);  // group 0: no phrase begins so
    auto group_of = std::make_unique<std::array<std::uint8_t, 65536>>();
    group_of->fill(0);
    for (const std::string_view phrase : phrases) {
        if (phrase.size() < 2) {
            if (phrase.empty() || text.find(phrase) != std::string_view::npos) return true;
            continue;
        }
        const std::size_t pair = static_cast<unsigned char>(phrase[0]) << 8 | static_cast<unsigned char>(phrase[1]);
        if ((*group_of)[pair] == 0) {
            if (groups.size() == 256) {
                return std::ranges::any_of(
                    phrases, [text](std::string_view p) { return text.find(p) != std::string_view::npos; });
            }
            (*group_of)[pair] = static_cast<std::uint8_t>(groups.size());
            groups.emplace_back();
        }
        groups[(*group_of)[pair]].push_back(phrase);
    }
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const std::size_t pair = static_cast<unsigned char>(text[i]) << 8 | static_cast<unsigned char>(text[i + 1]);
        const std::uint8_t group = (*group_of)[pair];
        if (group == 0) continue;
        for (const std::string_view phrase : groups[group]) {
            if (text.substr(i, phrase.size()) == phrase) return true;
        }
    }
    return false;
}

}  // namespace

bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    if (text.size() >= kOnePassFrom && phrases.size() > 1) return contains_any_in_one_pass(text, phrases);
    return std::ranges::any_of(phrases,
                               [text](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

}  // namespace irvo
