#pragma once

// Code workspaces: folders on the user's disk, registered in the code pack, in which the code
// pack's assistant finds, searches, reads, writes and deletes files, scans and indexes the tree
// and runs shell commands.
//
// Each operation serves its HTTP route and, called in process with the workspace id and the tool
// call's parameters, the code-pack tool of the same name. An operation refuses a request by
// throwing HttpError (status and detail); what happens to the files themselves (a missing file, a
// refused line range, a failed removal) comes back as a record with "ok" false and "error".
// Every operation but the structure scan and the change-event listing first answers 404
// "Not found" outside the code pack; each then acts for the local user on a workspace row of
// that user.
//
// Every path a caller names is confined to the workspace by its real path: links are resolved
// and whole path components compared with the root's real path, files are opened from the root
// one folder at a time without following a link swapped in meanwhile, only regular files are
// read (a FIFO never blocks), and files are written through a temporary file in the same folder
// renamed into place. A workspace root is an absolute path to an existing folder.

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/json/json.h"

namespace irvo {
class Application;
}

namespace irvo::workspaces {

// Largest file the read takes and largest text the write writes, in bytes.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;
// Largest body of the write route: a text at kMaxFileBytes whose every byte the client may have
// escaped in six ("\u0001"), plus 1 MiB for the path and the other keys (97 MiB).
inline constexpr std::uint64_t kWriteBodyLimitBytes = 6 * kMaxFileBytes + 1024 * 1024;

// ---------------------------------------------------------------------------------------------
// Registry (POST bodies are JSON objects; a text value that is empty after trimming is refused)

// GET "/api/code/workspaces": {"workspaces": [{"id", "title", "root_path", "created_at",
// "updated_at", "archived_at"}, ...]}, last changed first.
Json list_code_workspaces();

// POST "/api/code/workspaces": registers {"title", "root_path"} (400 "title is required",
// "root_path is required", "root_path must be an absolute path"), makes its empty memory row and
// indexes it at once (a failure of the index is logged, "[WORKSPACE] Auto-index failed: <why>").
// Answers {"workspace": {"id", "title", "root_path", "created_at", "updated_at"}}.
Json create_code_workspace(const Json& payload);

// POST "/api/code/workspaces/{workspace_id}/rename": {"workspace": the row after the change, or
// null when the user has no such workspace}.
Json rename_code_workspace(std::int64_t workspace_id, const Json& payload);

// POST ".../archive" and ".../unarchive": {"ok": true}, whether a row changed or not.
Json archive_code_workspace(std::int64_t workspace_id);
Json unarchive_code_workspace(std::int64_t workspace_id);

// ---------------------------------------------------------------------------------------------
// Operations on a workspace's files

// POST ".../index" and the tool `index_code_workspace`: walks the root under the ignore rules and
// limits (the memory document's `index_config` adds to the built-in ones), stores the walk as
// the memory key `index_v1` and rebuilds the workspace's rows of `workspace_file_index` with each
// file's text. Answers {"ok", "workspace_id", "root_path", "file_count", "total_bytes",
// "duration_ms", "max_files", "max_bytes_per_file"}.
Json index_code_workspace(std::int64_t workspace_id);

// POST ".../read" and the tool `read_code_workspace_file`: the file named by `path`, `filename`
// or `file`, whole or as the line window `start_line`..`end_line`, served from the index row while
// the file's size and modification time are unchanged. A whole read reports lines changed on
// disk since the row was stored ("external_changes").
Json read_code_workspace_file(std::int64_t workspace_id, const Json& payload);

// POST ".../write" and the tool `write_code_workspace_file`: `content` as the whole file named by
// `path`, `file_path` or `filename` (folders made as needed), or in place of the lines
// `start_line`..`end_line`. Answers {"ok", "workspace_id", "path", "bytes_written"} and keeps the
// file's index row current. `bytes_written` counts characters: of the content as given for a
// whole write, of the whole file rewritten for a range write (its byte-order mark counted as one). A write that
// fails for a full disk answers 507 "no space left on the disk"; any other failure to write 500
// "write failed: <cause>".
Json write_code_workspace_file(std::int64_t workspace_id, const Json& payload);

// What a find that matched a single file looks at before showing it: the size in bytes of the file
// named by `path` (relative to the root, as the read takes it) and whether it is binary, which is
// a NUL byte among its first 8000 bytes. Refuses as the read does (HttpError): 400 "path is
// required", the guard's refusals, 400 "path escapes workspace root", 404 "file not found: <path>".
struct FileGlance {
    std::uint64_t size_bytes = 0;
    bool binary = false;
};
FileGlance glance_code_workspace_file(std::int64_t workspace_id, const std::string& path);

// The tool `delete_code_workspace_file`: removes the file (or link) named by `path` or
// `file_path`; never a folder.
Json delete_code_workspace_file(std::int64_t workspace_id, const Json& payload);

// POST ".../find_files" and the tool `find_code_workspace_files`: files by name or path pattern
// (`filename` or `pattern`), at most `max_results` (1 to 500, default 50).
Json find_code_workspace_files(std::int64_t workspace_id, const Json& payload);

// POST ".../search" and the tool `search_code_workspace`: the literal `query` searched with rg,
// at most `max_hits` matching lines a file (1 to 2000, default 200), optionally only in files
// matching `glob`.
Json search_code_workspace(std::int64_t workspace_id, const Json& payload);

// The tool `scan_workspace_structure`: the folders of the tree with their file names, saved as the
// project memory's `file_structure`, followed by a full index. Answers {"ok", "workspace_id",
// "structure", "total_files", "total_dirs"} or {"ok": false, "error"}.
Json scan_workspace_structure(std::int64_t workspace_id);

// The tool `run_shell_command`: `command` run by /bin/sh in the workspace's root, standard input
// from /dev/null, until it has ended and its output streams have closed (a background job that
// holds them is waited for), at most `timeout` seconds (default 30, at most 120) after which its
// whole process group is killed, without this system's secrets in its environment, watched for the
// keychain tool as the chat's shell tool is (messaging::run_watched_for_keychain: where a keychain
// tool is installed, every process it starts ends when it ends, and "stderr" ends with
// messaging::kLeftoversEndedNote when one was left to end). Answers {"ok", "workspace_id",
// "command", "exit_code", "stdout", "stderr"}, each stream cut to 10000 characters, followed by
// "keychain_output": true when the command names or ran the keychain tool (its streams may then
// hold a secret that only the user may see), or {"ok": false, "error"}.
Json run_shell_command(std::int64_t workspace_id, const Json& payload);

// GET ".../change_events": the newest 50 change events of the workspace for a caller that
// presents the local user's cloud key as "Authorization: Bearer <key>" (401 otherwise).
Json api_list_workspace_change_events(std::int64_t workspace_id, const std::string& authorization);

// Registers the eleven routes, in this order: change events, list, create, archive, rename,
// unarchive, find files, search, read, write, index.
void register_workspace_routes(Application& app);

}  // namespace irvo::workspaces
