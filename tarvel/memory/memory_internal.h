#pragma once

// Helpers shared by several operations of this area; not part of its interface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::memory {

// The user's stored cloud key (get_local_settings); "" when there is no settings row or no key.
// Database failures reach the caller.
std::string stored_cloud_key(UserId user_id);

// The text trimmed, with every run of white space inside it replaced by one blank.
std::string collapse_white_space(std::string_view text);

// A text value of a stored message row: "" when `key` is missing or holds an empty value
// (null, false, 0, "", [] or {}), the text (repaired where it is not valid UTF-8) when it
// holds one. Throws std::invalid_argument when the row is not an object or the value is of
// another kind.
std::string row_text(const Json& row, std::string_view key);

// The first chunks of a text cut into overlapping token windows (leading_chunks).
struct LeadingChunks {
    std::vector<std::string> texts;
    bool more = false;  // the text has further chunks
};

// The first `max_chunks` (all of them for SIZE_MAX) of the text's overlapping token windows:
// chunk k holds the tokens from k * (max_tokens - overlap) up to the smaller of that + max_tokens
// and the token count, decoded as it is (not trimmed); no chunks for text without tokens. The
// text is tokenised only as far as the chunks reach (see encode with a limit). Throws
// std::invalid_argument unless max_tokens > overlap >= 0.
LeadingChunks leading_chunks(std::string_view text, int max_tokens, int overlap, std::size_t max_chunks);

// The length in characters of a row's content as the database measured it ("content_chars", for
// a content it may have cut), else of `content` as read.
std::size_t content_length(const Json& row, std::string_view content);

// Words that never count as query tokens.
inline constexpr std::array<std::string_view, 58> kStopwords = {
    "a",    "an",   "and",   "are",  "at",    "be",   "been", "being", "but", "by",     "can",    "could",
    "did",  "do",   "does",  "for",  "how",   "i",    "i'm",  "if",    "im",  "in",     "is",     "it",
    "just", "like", "me",    "my",   "now",   "of",   "on",   "or",    "our", "really", "should", "so",
    "that", "the",  "their", "then", "these", "they", "this", "those", "to",  "today",  "us",     "very",
    "was",  "we",   "were",  "what", "why",   "will", "with", "would", "you", "your"};

// The content words of `q`: the distinct runs of at least three ASCII letters or digits in the
// lower-cased text, without the stop words.
std::set<std::string> _query_tokens(std::string_view q);

// Whether a run of letters and digits is one of the kStopwords.
bool is_stopword(std::string_view token);

// For each of `snippets`, whether some query token of `query` occurs in the lower-cased snippet
// (as a substring), found in one walk over the query that keeps none of its tokens and ends once
// every snippet has one: for a query far longer than the snippets, as a message of many megabytes
// is.
std::vector<bool> token_overlaps(std::string_view query, const std::vector<std::string_view>& snippets);

// True when some of `query_tokens` (a query's _query_tokens) occurs in the lower-cased `snippet`
// (as a substring).
bool _has_token_overlap(const std::set<std::string>& query_tokens, std::string_view snippet);

// Texts that are nothing but an acknowledgement, compared with the whole trimmed, lower-cased
// message after runs of white space became one blank.
inline constexpr std::array<std::string_view, 20> ACK_WORDS = {
    "bet",  "cool", "cool thanks", "got it", "k",         "kk",     "nice", "no prob", "no problem", "ok",
    "okay", "sg",   "sounds good", "sweet",  "thank you", "thanks", "thx",  "ya",      "yep",        "yup"};

// True for an empty or blank message, one of ACK_WORDS, or at most three characters that are
// all of 👍 👌 ✅ 🙏 🙂 😎 ! and "." .
bool _is_ack_message(std::string_view s);

// Whether the user's facts go into the message list: no when a phrase of distress, venting or
// declining a plan occurs; otherwise yes when a recall or planning phrase occurs.
bool _should_inject_facts(std::string_view user_text);

// Limits of _compact_items; give all three by name.
struct CompactLimits {
    int max_items;
    int max_total_chars;
    int max_item_chars;
};

// The items cleaned for a context list, in input order: blank items dropped, white space
// trimmed and collapsed to single blanks, items longer than max_item_chars cut to
// max_item_chars - 1 characters without trailing white space plus "…", later items equal up
// to case to an earlier one dropped; the list ends before the first item that would bring the
// total over max_total_chars, and after max_items items.
std::vector<std::string> _compact_items(const std::vector<std::string>& items, const CompactLimits& limits);

// The newest messages (rows with "role" and "content", oldest first; a row's "content_chars",
// where given, is the length of its content, which may be cut) whose renderings
// "<ROLE>: <content>\n" fit `budget` characters together, joined in chronological order. The
// walk stops at the first message that does not fit, so "" when the newest alone does not.
std::string _conversation_transcript(const Json& messages, std::size_t budget);

}  // namespace irvo::memory
