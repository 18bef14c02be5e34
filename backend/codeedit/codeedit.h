#pragma once

// Code-pack edit engine.
//
// Message detectors: pure tests over short user messages of the code-pack turn. Each works
// on the message stripped of surrounding white space and lower-cased, and compares characters
// only (no stemming, no word boundaries beyond the separators named below). They never throw
// and may run on any thread.

#include <string_view>

namespace irvo::codeedit {

// Result of the approval test, with the message's shortness that the rejection test needs.
struct ApprovalCheck {
  bool is_approval = false;       // a short go-ahead ("yes", "ok, go ahead", "lfg", ...)
  bool is_short_message = false;  // the normalised message has fewer than 30 characters
};

// Is the turn's message a short approval? The message is short when its normalised text has
// fewer than 30 characters; a short message approves when it equals an approval word or
// starts with one followed by a space, comma or period.
ApprovalCheck codepack_is_approval(std::string_view message_text);

// Is the latest user message a short refusal? It refuses when the turn's message is short
// and the text equals a rejection word or starts with one followed by a space or comma (a
// period does not count here). The text is normalised again, which changes nothing for an
// already normalised text.
bool codepack_is_rejection(std::string_view last_user_msg, bool is_short_message);

// Does the message ask for a change to the code? True when it holds a plan word ("plan",
// "roadmap", "steps") or a change verb ("add", "fix", "update", ...) anywhere, also inside a
// longer word ("address" holds "add"); false for an empty text.
bool codepack_is_change_request(std::string_view text);

}  // namespace irvo::codeedit
