#pragma once

// The routing area's functions that the server does not call: the document-intent and
// scan-request predicates. Pure, as the classifiers of routing.h are.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace irvo::routing {

// Is the message about documents, files or code (document and code words as whole words, or
// a document file name)?
// Instead: a chat turn decides by route_scope ("FILE", "BOTH") and the conversation's project.
bool looks_like_project_doc_intent(std::string_view user_text);

// The same question asked with a longer list of document words, tested as substrings;
// "weather report" / "forecast report" always answer no.
// Instead: a chat turn decides by route_scope ("FILE", "BOTH") and the conversation's project.
bool looks_doc_related(std::string_view user_text);

// The phrases whose presence (as substrings) makes a message document-related.
std::span<const std::string_view> doc_related_needles();

// Does the message ask to find, scan or explain something in the project?
// Instead: a project turn's scan is the project search of projects_tool_loop.
bool looks_project_scan_request(std::string_view user_text);

// The phrases whose presence (as substrings) makes a message a scan request.
std::span<const std::string_view> project_scan_needles();

// The search terms a message holds, at most 8: quoted texts first (back-quoted, double-quoted,
// single-quoted), then the phrase after find / search / look for / locate, then code-like
// tokens; case-insensitive duplicates and terms shorter than 2 characters are dropped.
// Instead: the project search takes its queries from _project_queries_from_user_text.
std::vector<std::string> extract_scan_terms(std::string_view user_text);

// The first thing in the message that looks like a file name ("notes.txt", "src/app.py",
// also "1.5"), or nothing.
// Instead: the project search takes its queries from _project_queries_from_user_text.
std::optional<std::string> maybe_filename_hint(std::string_view user_text);

// Whether a file name (a path may be given; the text after its last dot counts) has one of
// the text or code extensions.
// Instead: the project search runs rg over the project's files.
bool is_text_like_filename(std::string_view filename);

}  // namespace irvo::routing
