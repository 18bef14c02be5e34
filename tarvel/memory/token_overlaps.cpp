#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/query_token_runs.h"
#include "common/text/case_mapping.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {
namespace {

// The most pieces of the snippets that the walk over the query looks up; past it (snippets with
// very long runs of letters or digits) each query token is looked for in each snippet instead.
constexpr std::size_t kMaxPieces = std::size_t{1} << 20;

// Queries up to this many bytes have their few tokens looked for in each snippet.
constexpr std::size_t kShortQueryBytes = 64 * 1024;

std::vector<bool> each_token_in_each_snippet(std::string_view query, const std::vector<std::string_view>& snippets) {
    const std::set<std::string> tokens = _query_tokens(query);
    std::vector<bool> overlaps(snippets.size(), false);
    for (std::size_t i = 0; i < snippets.size(); ++i) overlaps[i] = _has_token_overlap(tokens, snippets[i]);
    return overlaps;
}

}  // namespace

std::vector<bool> token_overlaps(std::string_view query, const std::vector<std::string_view>& snippets) {
    if (query.size() <= kShortQueryBytes) return each_token_in_each_snippet(query, snippets);
    std::vector<bool> overlaps(snippets.size(), false);
    if (snippets.empty()) return overlaps;

    // A query token occurs in a lower-cased snippet exactly when it equals a piece of at least
    // three characters of one of the snippet's runs of ASCII letters and digits: the pieces of
    // all snippets, each with the snippets that hold it, are what the query's tokens are
    // looked up in.
    std::vector<std::string> lowered;
    lowered.reserve(snippets.size());
    for (const std::string_view snippet : snippets) lowered.push_back(to_lower(decode_utf8_replace(snippet)));
    std::size_t pieces = 0;
    std::size_t longest_run = 0;
    for (const std::string& text : lowered) {
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t run = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", pos);
            const std::size_t length = (run == std::string::npos ? text.size() : run) - pos;
            if (length >= 3) {
                pieces += (length - 1) * (length - 2) / 2;
                longest_run = std::max(longest_run, length);
            }
            pos += length + 1;
        }
    }
    if (pieces > kMaxPieces) return each_token_in_each_snippet(query, snippets);

    std::unordered_map<std::string_view, std::vector<std::uint32_t>> holders;
    holders.reserve(pieces);
    for (std::uint32_t index = 0; index < lowered.size(); ++index) {
        const std::string_view text = lowered[index];
        for (std::size_t pos = 0; pos < text.size();) {
            const std::size_t run = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", pos);
            const std::size_t length = (run == std::string::npos ? text.size() : run) - pos;
            for (std::size_t begin = pos; begin + 3 <= pos + length; ++begin) {
                for (std::size_t end = begin + 3; end <= pos + length; ++end) {
                    std::vector<std::uint32_t>& holding = holders[text.substr(begin, end - begin)];
                    if (holding.empty() || holding.back() != index) holding.push_back(index);
                }
            }
            pos += length + 1;
        }
    }
    if (holders.empty()) return overlaps;

    std::size_t open = snippets.size();
    for_each_token_run(query, longest_run, [&](std::string_view token) {
        if (token.size() < 3 || token.size() > longest_run || is_stopword(token)) return true;
        const auto found = holders.find(token);
        if (found == holders.end()) return true;
        for (const std::uint32_t index : found->second) {
            if (!overlaps[index]) {
                overlaps[index] = true;
                --open;
            }
        }
        found->second.clear();
        return open > 0;  // every snippet decided: the rest of the query changes nothing
    });
    return overlaps;
}

}  // namespace irvo::memory
