/*
 * Tests a chat message against fixed word lists to tell a short approval or refusal. Both public
 * functions strip and lower-case the text, then look for a listed word at its start. The approval
 * test works out the shortness flag itself, while the rejection test takes it from its caller.
 */
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "tarvel/codeedit/codeedit.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {

namespace {

// A message is short below this many characters.
constexpr std::size_t kShortMessageLength = 30;

// Tested in this order.
constexpr std::string_view kApprovalWords[] = {
    "yes", "apply", "do it",  "go ahead", "approved", "confirm", "yep", "yeah",    "sure",     "ok",      "okay",
    "y",   "go",    "run it", "ship it",  "send it",  "execute", "lfg", "lets go", "let's go", "proceed", "continue"};
static_assert(std::size(kApprovalWords) == 22);

constexpr std::string_view kRejectionWords[] = {"no",        "don't",      "dont", "cancel", "stop",
                                                "nevermind", "never mind", "nope", "nah",    "skip"};
static_assert(std::size(kRejectionWords) == 10);

// Stripped and lower-cased.
std::string normalized(std::string_view text) {
    return to_lower(trim(text));
}

// `text` equals `word`, or starts with it directly followed by one of the separators.
bool matches_word(std::string_view text, std::string_view word, std::string_view separators) {
    if (!text.starts_with(word)) return false;
    // The size test must come first, since it keeps the index below from running past the end when
    // text and word are equal. With "no", the text "no, wait" matches but "not yet" does not, as
    // "t" is no separator.
    return text.size() == word.size() || separators.find(text[word.size()]) != std::string_view::npos;
}

template <std::size_t N>
bool matches_any_word(std::string_view text, const std::string_view (&words)[N], std::string_view separators) {
    return std::ranges::any_of(words, [&](std::string_view word) { return matches_word(text, word, separators); });
}

}  // namespace

ApprovalCheck codepack_is_approval(std::string_view message_text) {
    const std::string user_lower = normalized(message_text);
    ApprovalCheck check;
    // Counted in code points after stripping, so 29 accented letters are short and 30 are not. An
    // empty message is short too, but matches no word.
    check.is_short_message = cp_length(user_lower) < kShortMessageLength;
    check.is_approval = check.is_short_message && matches_any_word(user_lower, kApprovalWords, " ,.");
    return check;
}

bool codepack_is_rejection(std::string_view last_user_msg, bool is_short_message) {
    return matches_any_word(normalized(last_user_msg), kRejectionWords, " ,") && is_short_message;
}

}  // namespace irvo::codeedit
