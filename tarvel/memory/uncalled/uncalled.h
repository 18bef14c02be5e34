#pragma once

// The memory area's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/memory/memory.h"
#include "common/ids/ids.h"

namespace irvo::memory {

// Cuts the text into overlapping token windows: chunk k holds the tokens from
// k * (max_tokens - overlap) up to the smaller of that + max_tokens and the token count, decoded
// as it is (not trimmed). No chunks for text without tokens. Throws std::invalid_argument
// unless max_tokens > overlap >= 0.
// Instead: the vector memory cuts with leading_chunks, which stops at the chunks it keeps.
std::vector<std::string> split_into_chunks(std::string_view text, int max_tokens = CHUNK_TOKEN_SIZE,
                                           int overlap = CHUNK_OVERLAP);

// Asks the cloud model for durable facts in the newest 4000 characters of the conversation's
// transcript and stores them without tags: the elements of a JSON list (code fences removed),
// or else the reply's lines without leading hyphens. Prints "[FACTS]" lines. A failure to read
// the messages reaches the caller; from the cloud request on, failures are printed and the
// operation returns.
// Instead: facts are stored only from messages that declare them (chat's declared_fact).
void maybe_extract_memory_facts(UserId user_id, ConversationId conversation_id);

// Cosine similarity of two vectors; 0.0 when either is empty, their lengths differ, or either
// is all zeros.
// Instead: the vector searches rank in the database, by the `<#>` operator.
double _cosine_similarity(std::span<const double> a, std::span<const double> b);

// True when some query token of `query` (its _query_tokens) occurs in the lower-cased `snippet`
// (as a substring).
// Instead: the searches compute the query's tokens once and test each hit with them (the
// std::set form), or test all hits in one walk over the query (token_overlaps).
bool _has_token_overlap(std::string_view query, std::string_view snippet);

// The user's newest `limit` facts, as the form on the caller's connection reads them, on a
// connection of its own that is closed before it returns. Database failures reach the caller.
// Instead: a turn reads them on the connection of its other reads (the DbScope form).
std::vector<std::string> get_recent_memory_facts(UserId user_id, int limit = kRecentFactsRead);

// Stores the conversation's summary as the form on the caller's connection does, on a connection
// of its own that is closed before it returns.
// Instead: the summary update stores it on its own connection (the DbScope form).
void upsert_conversation_summary(ConversationId conversation_id, const std::string& summary, MessageId last_message_id);

}  // namespace irvo::memory
