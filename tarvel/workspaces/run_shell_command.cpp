#include <algorithm>
#include <chrono>
#include <exception>

#include "tarvel/messaging/messaging.h"
#include "tarvel/storage/storage.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/log.h"
#include "common/process/process.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/utf8_decode.h"

namespace irvo::workspaces {
namespace {

constexpr std::int64_t kDefaultTimeout = 30;
constexpr std::int64_t kLargestTimeout = 120;
constexpr std::size_t kOutputChars = 10000;
constexpr std::string_view kCutMarker = "\n... (output truncated)";
// Bytes kept of each stream while the command runs: enough for more than kOutputChars characters.
constexpr std::size_t kOutputBytes = 4 * kOutputChars + 8;

// One output stream as text: bad bytes replaced, line endings as "\n", a cut marked. The chat's
// shell tool shows its streams by another rule (strict UTF-8, trimmed, shorter).
std::string stream_text(const std::string& bytes, bool cut) {
    std::string text = universal_newlines(decode_utf8_replace(bytes));
    if (cut || cp_length(text) > kOutputChars) text = cp_prefix(text, kOutputChars) + std::string(kCutMarker);
    return text;
}

}  // namespace

Json run_shell_command(std::int64_t workspace_id, const Json& payload) {
    require_code_pack();
    const UserId user_id = storage::ensure_local_user_id();
    const std::string command = payload_text(payload, {"command"});
    const std::int64_t timeout = std::min(
        json_is_empty(payload, "timeout") ? kDefaultTimeout : whole_number(payload.at("timeout")), kLargestTimeout);
    if (command.empty()) return failure("command is required");

    const std::optional<WorkspaceRow> row = find_workspace(user_id, WorkspaceId{workspace_id});
    if (!row) return failure("Workspace not found");
    const std::optional<std::filesystem::path> root = real_root_folder(row->root_path);
    if (!root) return failure("Workspace directory not found: " + row->root_path);
    if (command.find('\0') != std::string::npos) return failure("command must not contain NUL characters");

    // A keychain command's arguments name what it reads: the log leaves them out.
    const bool named_keychain = messaging::is_keychain_command(command);
    log_line("[SHELL] Running in " + row->root_path + ": " +
             (named_keychain ? std::string(messaging::kKeychainCommandShown) : one_line(command)));
    const std::string timed_out = "Command timed out after " + std::to_string(timeout) + " seconds";
    if (timeout <= 0) return failure(timed_out);  // no time to run at all

    try {
        const messaging::KeychainWatchedRun run = messaging::run_watched_for_keychain(
            user_shell_command(command, *root, std::chrono::seconds(timeout), kOutputBytes));
        const ProcessResult& result = run.result;

        if (result.outcome == ProcessOutcome::TimedOut) return failure(timed_out);
        const std::optional<int> ended = result.returncode();
        if (!ended) return failure(result.error);
        const int exit_code = *ended;
        // The model reads the whole record: that the jobs are gone is told where a shell tells of
        // its jobs, after the command's own error output.
        std::string stderr_text = stream_text(result.stderr_text, result.stderr_truncated);
        if (result.leftovers_ended) stderr_text = messaging::with_leftovers_ended_note(stderr_text);
        Json answer{{"ok", true},
                    {"workspace_id", workspace_id},
                    {"command", command},
                    {"exit_code", exit_code},
                    {"stdout", stream_text(result.stdout_text, result.stdout_truncated)},
                    {"stderr", stderr_text}};
        if (named_keychain || run.keychain_tool_ran) answer["keychain_output"] = true;
        log_line("[SHELL] Exit code: " + std::to_string(exit_code));
        return answer;
    } catch (const std::exception& error) {
        return failure(error.what());
    }
}

}  // namespace irvo::workspaces
