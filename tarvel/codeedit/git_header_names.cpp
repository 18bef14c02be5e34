/*
 * Splits the rest of a diff header line into its two names, trying the least ambiguous reading
 * first. A leading quote means the first name is quoted, a later blank and quote means that only
 * the second is, and otherwise matching names decide the split. Where a branch finds no pair,
 * control falls through to the whitespace fields at the end.
 */
#include "tarvel/codeedit/workspace_diff.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {
namespace {

// The name without its first component (what -p1 strips); the name itself when it has no "/".
std::string_view without_first_component(std::string_view name) {
    const std::size_t slash = name.find('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> git_header_names(std::string_view rest) {
    std::size_t used = 0;
    if (auto a = unquote_c_style(rest, used)) {
        std::string_view after = rest.substr(used);
        while (after.starts_with(' ') || after.starts_with('\t')) after.remove_prefix(1);
        if (auto b = unquote_c_style(after, used)) return std::make_pair(*a, *b);
        if (!after.empty()) return std::make_pair(*a, trim(after));
    } else if (const std::size_t quote = rest.find(" \""); quote != std::string_view::npos) {
        if (auto b = unquote_c_style(rest.substr(quote + 1), used))
            return std::make_pair(std::string(rest.substr(0, quote)), *b);
    } else {
        // Unquoted names may hold blanks: split where both sides name the same file.
        for (std::size_t space = rest.find(' '); space != std::string_view::npos; space = rest.find(' ', space + 1)) {
            const std::string_view left = rest.substr(0, space);
            const std::string_view right = rest.substr(space + 1);
            // For "a/my file.c b/my file.c" the blank at 4 compares "my" with "my file.c" and
            // fails; the blank at 11 gives "my file.c" on both sides. The empty check keeps "a/
            // b/" from counting as a match.
            if (!without_first_component(left).empty() &&
                without_first_component(left) == without_first_component(right)) {
                return std::make_pair(std::string(left), std::string(right));
            }
        }
    }
    const std::vector<std::string> fields = split_whitespace(rest);
    if (fields.size() < 2) return std::nullopt;
    return std::make_pair(fields[0], fields[1]);
}

}  // namespace irvo::codeedit
