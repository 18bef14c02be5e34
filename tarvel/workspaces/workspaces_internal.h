#pragma once

// Internal to tarvel/workspaces: the guard steps, path confinement, payload values, the text
// and line model of workspace files, the file index row and the folder walk that the operations
// share.

#include <chrono>
#include <exception>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pqxx/types>

#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "common/text/wildcard_pattern.h"

namespace irvo::workspaces {

// =============================================================================================
// Guard

// Throws HttpError 404 "Not found" unless the running pack is "code".
void require_code_pack();

// A workspace row of the user, and its lookup (the storage area's).
using storage::find_workspace;
using storage::WorkspaceRow;

// The real path of a workspace root: only an absolute path naming an existing folder (a link
// to one counts) is a root, so no root depends on the server's working folder.
std::optional<std::filesystem::path> real_root_folder(const std::string& root_path);

// A workspace that passed the guard.
struct GuardedWorkspace {
    std::int64_t id = 0;
    std::string root;                 // as stored
    std::filesystem::path real_root;  // every link resolved
};

// Guard steps 4 and 5: 404 "Workspace not found", 400 "root_path is not a directory: <root>".
GuardedWorkspace require_workspace(UserId user_id, WorkspaceId workspace_id);
// The same, the row looked up on the caller's connection.
GuardedWorkspace require_workspace(DbScope& scope, UserId user_id, WorkspaceId workspace_id);

// The record of a `workspaces` row: "id", "title", "root_path", "created_at", "updated_at" and,
// when the row holds the column, "archived_at"; timestamps as ISO 8601 text.
Json workspace_record(const pqxx::row& row);

// The title of a create or rename body, trimmed: 400 "title is required" when empty, 400 when
// longer than the column's 255 characters or holding NUL.
std::string workspace_title(const Json& payload);

// =============================================================================================
// Paths inside a workspace

// The caller's path text with every "\" turned into "/" and every leading "/" removed.
std::string workspace_relative_path(std::string_view path_text);

// A path confined to a workspace.
struct WorkspacePath {
    std::string relative;   // the caller's text as a path below the root: results, messages, index key
    ConfinedPath confined;  // where the operation works
};

// Confines the caller's path text under the workspace. Its relative path is
// workspace_relative_path of the text, or, when the text holds "\" and names an existing entry
// with each "\" kept (leading "/" removed), that kept form: a name holding "\" is that name.
// The lexical join of the root and the relative path must stay under the root, and so must its
// real path (links resolved; a final link kept as itself with FinalLink::Keep). Throws HttpError 400 "path escapes workspace root".
WorkspacePath confine_workspace_path(const GuardedWorkspace& workspace, std::string_view path_text,
                                     FinalLink final_link = FinalLink::Resolve);

// The confined file operations open a checked path without following links: a symbolic link
// met there (swapped in after the check) fails them with ELOOP. Throws HttpError 400 "path
// escapes workspace root" for such a failure, as the check answers a link that leads out; returns
// for any other.
void refuse_met_link(const std::exception& error);

// The path of `file` relative to `root` (both absolute): os.path.relpath, "/" as separator.
std::string relative_to_root(const std::string& file, const std::string& root);

// =============================================================================================
// Payload values

// The first of `keys` that holds a value that is not empty, as text, trimmed; "" when none does.
std::string payload_text(const Json& payload, std::initializer_list<std::string_view> keys);

// The answer of an operation that reports its failure instead of throwing it:
// {"ok": false, "error": error}.
Json failure(const std::string& error);

// `key` of the payload as a whole number, `fallback` when it is empty, clamped to [low, high].
std::int64_t payload_limit(const Json& payload, std::string_view key, std::int64_t fallback, std::int64_t low,
                           std::int64_t high);

// Throws HttpError 400 "<what> must not contain NUL characters" when the text holds one: a
// program argument ends at its first NUL.
void refuse_nul_argument(std::string_view text, std::string_view what);

// =============================================================================================
// Text of workspace files
//
// One line model serves the read and the write: lines end at line feeds only, and a carriage
// return before a line feed stays part of its line.

// Bytes read from a file as text (decode_text_file: UTF-8 with invalid bytes as U+FFFD, or UTF-16
// after its byte-order mark), CR LF and lone CR as LF.
std::string decode_file_text(std::string bytes);

// The lines of a text as the read counts them: a final line feed starts no further line and an
// empty text has none. (The write splits at every line feed, split_on(text, "\n"), so a final
// line feed leaves an empty last line and an empty text is one empty line.)
std::vector<std::string_view> text_lines(std::string_view text);

// A window of the lines of a file read as a stream, for a file too large to hold whole: the
// lines [first, end) (counted from 0; to the last line when `end` is null) decoded as
// decode_file_text does and joined with "\n", and the file's line count by text_lines. Throws
// HttpError 400 when the window's text would pass `max_bytes`.
struct StreamedWindow {
    std::int64_t total_lines = 0;
    std::string text;
};
StreamedWindow stream_window_lines(const ConfinedPath& path, const std::string& relative, std::int64_t first,
                                   std::optional<std::int64_t> end, std::size_t max_bytes);

// The report of lines added and removed on disk since `cached` was stored ("⚠️ FILE CHANGED
// EXTERNALLY: <path>", then "ADDED: [...]" and "REMOVED: [...]" with at most five lines each, in
// Python's repr form); nullopt when `cached` is empty or has the same set of lines.
std::optional<std::string> change_report(const std::string& relative, std::string_view cached, std::string_view now);

// Takes the transaction-long lock on a workspace's index rows: shared by the writers of one row,
// exclusive for the full index's step that puts its new rows in place of the old.
void lock_file_index_rows(DbScope& scope, std::int64_t workspace_id, bool exclusive);

// The index row of one file, as the read and the write keep it: `text` as a read shows it
// (without the byte-order mark), `size_bytes` its characters, `mtime_epoch` whole seconds, the
// stamp of the file on disk, `last_read_at` now (UTC). Replaces the row of the same workspace and
// path. Throws on a database failure.
void store_file_index_row(std::int64_t workspace_id, const std::string& relative, const std::string& text,
                          const FileStamp& stamp);

// The cached text of a file, when the index row holds one and the file on disk still has the
// stamp stored with it. The text is never given with a byte-order mark at its start: a row
// stored with one comes without its stamp, as a row that no longer serves.
struct CachedRow {
    std::optional<std::string> content;
    std::optional<FileStamp> stamp;  // null when the row has none
};
std::optional<CachedRow> read_file_index_row(std::int64_t workspace_id, const std::string& relative);

// Whole seconds of a stamp's modification time, cut toward zero.
std::int64_t mtime_seconds(const FileStamp& stamp);

// Python's repr of an OSError-like failure: "PermissionError(13, 'Permission denied')".
std::string os_error_repr(const std::system_error& error);

// =============================================================================================
// The folder walk of the full index and the structure scan

// One entry of a listed folder.
struct WalkEntry {
    std::string name;
    bool is_link = false;
};

// An entry of a folder as listed: a link, a folder, or a link to a folder.
struct ListedEntry {
    std::string name;
    bool is_link = false;
    bool is_folder = false;  // a folder, or a link to one (links followed)
};

// The entries of the folder open at `fd`, which this takes over and closes, in listing order,
// without the names that are not UTF-8; nullopt when it cannot be listed.
std::optional<std::vector<ListedEntry>> list_folder(int fd);

// A folder reached by the walk: its path relative to the root ("" for the root, "/" between
// names), its subfolders and its files, both in listing order. Subfolders are folders and links
// to folders; files are all other entries.
struct WalkFolder {
    std::string relative;
    std::vector<WalkEntry> folders;
    std::vector<WalkEntry> files;
    int fd = -1;  // the folder, open while it is visited
};

// Walks `real_root` depth-first, top down. `visit` sees each folder before its subfolders and
// may drop subfolders from `folder.folders`; it answers false to end the walk. Links to folders
// are never entered; a folder that cannot be listed is passed over. Every folder is opened from
// its parent without following links.
void walk_folders(const std::filesystem::path& real_root, const std::function<bool(WalkFolder& folder)>& visit);

// The stamp of a file entry of a visited folder, a link's target for a link, when it lies
// inside the root by its real path; nullopt for a link that leads outside the root or nowhere,
// and for a status that cannot be read.
std::optional<FileStamp> inside_file_stamp(const std::filesystem::path& real_root, const WalkFolder& folder,
                                           const WalkEntry& file);

// =============================================================================================
// The full index, in steps (the benchmark times them apart)

// The most files an index run records, and the largest file whose text it reads, unless the
// workspace's `index_config` sets its own.
inline constexpr std::int64_t kIndexMaxFiles = 20000;
inline constexpr std::int64_t kIndexMaxBytesPerFile = 2000000;

// The rules of one index run: the built-in ones with the workspace's `index_config`.
struct IndexRules {
    std::set<std::string> ignore_dirs;
    std::set<std::string> ignore_suffixes;
    std::vector<std::string> ignore_globs;
    std::vector<WildcardPattern> ignore_patterns;  // ignore_globs, read once
    std::int64_t max_files = kIndexMaxFiles;
    std::int64_t max_bytes_per_file = kIndexMaxBytesPerFile;
    Json index_config;  // the workspace's extras and the limits in force, as index_v1 shows them
};

// The rules from a workspace memory document (null or empty counts as {}). Throws
// std::invalid_argument for a document or an `index_config` that is not an object, a list that is
// not a list, or a limit that is not a whole number.
IndexRules index_rules(const Json& memory_document);

// One file the walk recorded.
struct IndexedFile {
    std::string path;  // relative to the root, "/" between folders
    FileStamp stamp;   // of the file, or of a link's target
    bool is_link = false;
};

// Walks the root under the rules: the recorded files in walk order.
std::vector<IndexedFile> walk_index_files(const std::filesystem::path& real_root, const IndexRules& rules);

// The stored text of a recorded file: nullopt when it cannot be read or holds NUL, with the log
// line that says why.
struct IndexContent {
    std::optional<std::string> text;
    std::string log_line;  // "" when there is nothing to say
};
IndexContent read_index_content(const std::filesystem::path& real_root, const IndexedFile& file,
                                std::int64_t max_bytes);

// read_index_content of files[first, last), on up to `threads` threads, in order.
std::vector<IndexContent> read_index_contents(const std::filesystem::path& real_root,
                                              const std::vector<IndexedFile>& files, std::size_t first,
                                              std::size_t last, std::int64_t max_bytes, unsigned threads);

// Stores one staged row of `workspace_file_index` per file, with the text read from disk now, on
// a few connections at once (the first is `scope`), each committing its share: staged rows are
// committed but no reader takes them until the run puts them in place of the workspace's rows.
// Then prints the log line of each file without a text, in list order. On a failure drops the
// staged rows and throws.
void store_staged_index_rows(DbScope& scope, std::int64_t workspace_id, const std::filesystem::path& real_root,
                             const std::vector<IndexedFile>& files, std::int64_t max_bytes);

// Deletes and commits the workspace's staged rows.
void drop_staged_index_rows(DbScope& scope, std::int64_t workspace_id);

// The threads a full index reads texts on, and the most connections it stores rows on at once.
unsigned index_threads();
unsigned index_writers();

// =============================================================================================
// Find and search steps

// The files a glob pattern (relative to the root, "/" between components, no ".." component)
// names inside the root: regular files (links to them count) whose real path lies inside the
// root, at most `limit`, in the matcher's order, before `deadline`. Recursive "**" enters no link.
std::vector<std::string> glob_workspace(const std::filesystem::path& real_root, const std::string& pattern,
                                        std::size_t limit, std::chrono::steady_clock::time_point deadline);

// One hit of the text search.
struct SearchHit {
    std::string path;
    std::optional<std::int64_t> line;
    std::optional<std::int64_t> col;
    std::string text;
};

// Reads rg's "--vimgrep --null" output as it arrives: each record is the path, NUL, then
// "line:column:text" up to the line feed (a path may hold line feeds; a path that is not UTF-8
// gives no hit). Stops taking hits at `max_hits` or `max_bytes` of output.
class RgOutputReader {
public:
    RgOutputReader(std::string root, std::size_t max_hits, std::size_t max_bytes);
    // Takes the next piece of output; false once the hits or bytes are at their limit.
    bool feed(std::string_view piece);
    // Reads a last record without its line end.
    void finish();
    const std::vector<SearchHit>& hits() const { return hits_; }

private:
    void take_record(std::string_view path, std::string_view rest);

    std::string root_;
    std::size_t max_hits_;
    std::size_t max_bytes_;
    std::size_t seen_bytes_ = 0;
    std::string pending_;
    std::vector<SearchHit> hits_;
};

}  // namespace irvo::workspaces
