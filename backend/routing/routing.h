#pragma once

// Question routing and answer clean-up: pure classifiers over a user's message text, and the
// last clean-up of a model's answer before the user sees it.
//
// Every function here is pure (no state, no input or output) and may run on any thread. Texts
// are UTF-8; an absent text is passed as the empty text. Text that is not valid UTF-8 is read
// as if each invalid sequence were U+FFFD (the functions never throw on any input). Each
// function runs in time linear in the length of its input.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace irvo::routing {

// ---------------------------------------------------------------------------------------------
// Question routing

// The scope of a message: where its answer should come from.
inline constexpr std::string_view kScopeNone = "NONE";  // neither
inline constexpr std::string_view kScopeFile = "FILE";  // the user's project files
inline constexpr std::string_view kScopeWeb = "WEB";    // sources on the web
inline constexpr std::string_view kScopeBoth = "BOTH";  // files and web

// Classifies a message by its wording alone: document file names, file verbs and file
// phrases give "FILE", web phrases give "WEB", both give "BOTH", anything else (and the empty
// text) "NONE". The result is one of the four constants above.
std::string_view route_scope(std::string_view user_text);

// Whether a turn goes to the cloud's web-search call instead of the plain chat call: never
// for an empty text or an image turn; always for an explicit search request; otherwise only
// for a question ("?") about fresh or checkable facts when no project files are in play.
bool should_use_web_search(std::string_view user_text, bool has_files, bool has_image);

// ---------------------------------------------------------------------------------------------
// Final-answer clean-up

// Removes leading byte-order marks and every leading "FINAL ANSWER" / "FINAL_ANSWER" marker
// (any letter case, optional markdown wrapper and separator), one after another. Nothing
// else is trimmed.
std::string strip_final_answer_prefix(std::string_view text);

// Last clean-up of a general-turn answer: the marker goes, paragraphs carrying leaked
// instructions or meta text go when the answer shows signs of them, "assistant:" labels at
// line starts go, and a trailing "Sources" / "References" section is cut off. Trimmed; ""
// for a blank input.
std::string sanitize_final_answer(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Document-intent and scan-request predicates

// Is the message about documents, files or code (document and code words as whole words, or
// a document file name)?
bool looks_like_project_doc_intent(std::string_view user_text);

// The same question asked with a longer list of document words, tested as substrings;
// "weather report" / "forecast report" always answer no.
bool looks_doc_related(std::string_view user_text);

// The phrases whose presence (as substrings) makes a message document-related.
std::span<const std::string_view> doc_related_needles();

// Does the message ask to find, scan or explain something in the project?
bool looks_project_scan_request(std::string_view user_text);

// The phrases whose presence (as substrings) makes a message a scan request.
std::span<const std::string_view> project_scan_needles();

// The search terms a message holds, at most 8: quoted texts first (back-quoted, double-quoted,
// single-quoted), then the phrase after find / search / look for / locate, then code-like
// tokens; case-insensitive duplicates and terms shorter than 2 characters are dropped.
std::vector<std::string> extract_scan_terms(std::string_view user_text);

// The first thing in the message that looks like a file name ("notes.txt", "src/app.py",
// also "1.5"), or nothing.
std::optional<std::string> maybe_filename_hint(std::string_view user_text);

// Whether a file name (a path may be given; the text after its last dot counts) has one of
// the text or code extensions.
bool is_text_like_filename(std::string_view filename);

}  // namespace irvo::routing
