#pragma once

// Question routing and project evidence: pure classifiers over a user's message text, the last
// clean-up of a model's answer before the user sees it, and the evidence a turn draws from a
// project's files (see the last section, which reads files, the database and the cloud).
//
// Every classifier and clean-up function is pure (no state, no input or output) and may run on any thread. Texts
// are UTF-8; an absent text is passed as the empty text. Text that is not valid UTF-8 is read
// as if each invalid sequence were U+FFFD (the functions never throw on any input). Each
// function runs in time linear in the length of its input.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo {
class Application;
}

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

// Last clean-up of a general-turn answer: the final-answer marker goes
// (memory::strip_final_answer_prefix), paragraphs carrying leaked instructions or meta text go
// when the answer shows signs of them, "assistant:" labels at line starts go, and a trailing
// "Sources" / "References" section is cut off. Trimmed; "" for a blank input.
std::string sanitize_final_answer(std::string_view text);

// =============================================================================================
// Project evidence: the read-only project file API, the project search loop and the semantic
// chunk context
//
// Unlike the classifiers above, these read the project's files root (projects::_project_root_dir:
// <project folder>/files, or the project folder), the database and the cloud. Paths from requests
// are confined to the root (projects::_safe_resolve_under), files are opened without following a
// final link and only regular files are read. Nothing is written and nothing is kept between
// calls; any number of calls may run at once.
//
// Line model of reads: the file's bytes decoded as UTF-8 (invalid sequences become U+FFFD, a
// byte-order mark stays), split at every line boundary (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL,
// U+2028, U+2029) without the terminators; a final terminator opens no empty line.

// The largest file that a read or a window reads (every read loads the whole file).
inline constexpr std::size_t kProjectReadLimitBytes = 32ULL * 1024 * 1024;

// How long one search may run, and how long the searches of one loop call may take together.
inline constexpr std::chrono::milliseconds kProjectSearchTimeout{8000};
inline constexpr std::chrono::milliseconds kProjectLoopSearchBudget{15000};

// The most files a listing and hits a search may ask for, and what they get when they name none.
inline constexpr std::int64_t kMaxListedFiles = 20000;
inline constexpr std::int64_t kDefaultListedFiles = 2000;
inline constexpr std::int64_t kMaxSearchHits = 200;
inline constexpr std::int64_t kDefaultSearchHits = 30;

// The request records of the three routes; the routes check them (422) before the handlers run.
struct ProjectListFilesIn {
    std::int64_t project_id = 0;                   // at least 1
    std::int64_t max_files = kDefaultListedFiles;  // 1 to kMaxListedFiles
};
struct ProjectReadIn {
    std::int64_t project_id = 0;  // at least 1
    std::string rel_path;         // at least 1 character
    std::int64_t start_line = 1;  // at least 1
    std::int64_t end_line = 1;    // at least 1
};
struct ProjectSearchIn {
    std::int64_t project_id = 0;  // at least 1
    std::string query;            // at least 1 character
    std::int64_t max_hits = kDefaultSearchHits;  // 1 to kMaxSearchHits
};

// POST "/api/projects/list_files": {"ok": true, "file_count", "files": [{"rel_path", "bytes",
// "ext"}]}: the regular files (links followed) below the root at any depth, hidden ones included,
// without the top-level ".git" and "node_modules" folders; folders reached through links are not
// entered. The walk stops at `max_files` files (a folder's files before its sub-folders, depth
// first, in the file system's order); the answer is sorted by rel_path (code point order).
// `ext` is the name's suffix from its last dot, lower-cased, unless that dot is the first or last
// character. 404 "project files root not found" when the root is not a folder.
Json api_projects_list_files(const ProjectListFilesIn& request);

// POST "/api/projects/read": {"ok": true, "rel_path" (as sent), "start_line", "end_line",
// "lines": [{"n", "text"}], "total_lines"}: lines start_line to min(end_line, total) of the file.
// 400 "end_line must be >= start_line" (before anything else), 404 "project files root not
// found", the confinement errors, 404 "file not found" for anything but a regular file (a FIFO
// included), 413 "file too large to read: <rel_path> (the limit is <n> bytes)" for a file over
// kProjectReadLimitBytes, 500 "read failed: <why>" for another failed read, 416 "start_line
// out of range".
Json api_projects_read(const ProjectReadIn& request);

// POST "/api/projects/search": {"ok": true, "query" (as sent), "hits": [{"rel_path", "line",
// "text"}], "hit_count"}: rg's matches of the query as one literal string, in rg's order, from
// its first `max_hits` output lines (lines that do not parse count but give no hit). rg's output
// is read as it comes and rg is ended once it has given `max_hits` lines. 404 "project files
// root not found", 500 "rg not installed", 408 "search timed out" after kProjectSearchTimeout.
Json api_projects_search(const ProjectSearchIn& request);

// The same search with its own time-out (the loop's remaining budget).
Json api_projects_search(const ProjectSearchIn& request, std::chrono::milliseconds timeout);

// Registers POST "/api/projects/list_files", "/api/projects/read" and "/api/projects/search",
// in this order.
void register_project_file_api_routes(Application& app);

// Up to six search strings for a message: a copy of PROJECT_FILES_QUERIES ("what files", "files
// do we have", "list files"), else of PROJECT_OVERVIEW_QUERIES ("project about", "what is this
// project", "overview"), else of PROJECT_IMPROVE_QUERIES ("projects" with "improve" or
// "understanding"), all tested on the lower-cased text; else the first five words of the text (as
// written, split at white space, trimmed of .,:;!?()[]{}"' ) of 4 to 32 characters.
std::vector<std::string> _project_queries_from_user_text(std::string_view user_text);

// Every project search query is given its first kProjectQueryChars characters (code points): the
// tool loop's searches and a chat turn's evidence searches alike.
inline constexpr std::size_t kProjectQueryChars = 120;

// At most `max_slices` windows of lines line - window to line + window around the hits, one per
// kEvidenceBlockLines-line block (line / kEvidenceBlockLines) of a file, in hit order; hits
// without a rel_path or a line >= 1 are ignored, and a hit whose read fails is skipped (its block
// stays used).
inline constexpr std::int64_t kEvidenceBlockLines = 20;
inline constexpr int kEvidenceSlices = 5;
inline constexpr int kEvidenceWindow = 12;
Json build_project_evidence(std::int64_t project_id, const Json& hits, int max_slices = kEvidenceSlices,
                            int window = kEvidenceWindow);

// The windows as prompt text: per window "\n--- <rel_path>:L<start>-L<end> ---", then one
// "<n>: <text>" per line, all joined by "\n"; "" for no windows.
std::string render_project_evidence(const Json& slices);

// The fixed list, search and read loop: {"files" (relative paths of the listing, at most 2000),
// "evidence_slices", "evidence_text"}. Searches the message's queries (15 hits each), then, with
// fewer than 6 hits, the fallback queries not yet tried (10 each), each query cut to 120
// characters; windows of 18 lines around at most 5 hits, else lines 1 to 120 of the first two
// files. The searches together stop after kProjectLoopSearchBudget. Never throws; a failed
// listing prints "[PROJECT LOOP] list_files failed: <kind>: <message>".
Json projects_tool_loop(std::int64_t project_id, std::string_view user_text);

// The stored chunks of the project nearest to the query's embedding (at most kNearestProjectChunks,
// by inner product), rendered as "[PROJECT FILES - <n> relevant chunks]\n\n" and per chunk
// "--- <filename>:<start>-<end> (score: <x.xx>) ---\n<chunk text>\n\n", within `max_chars`
// characters (the header always; the first block that does not fit becomes
// "[...truncated...]\n" and ends the list), trimmed. "" for an empty query, a failed or
// non-finite embedding, a failed statement (each with its "[PROJECT CONTEXT]" line) or no
// chunks. A project without embedded chunks is told first ("[PROJECT CONTEXT] no chunks found for
// project_id=<id>"), without an embedding call. The statement runs under a time-out. A failure to
// connect reaches the caller.
inline constexpr std::int64_t kNearestProjectChunks = 8;
inline constexpr std::int64_t kProjectContextChars = 18000;
std::string get_project_context_semantic(UserId user_id, ProjectId project_id, std::string_view query,
                                         std::int64_t max_chars = kProjectContextChars);

}  // namespace irvo::routing
