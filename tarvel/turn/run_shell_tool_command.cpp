#include <exception>

#include "tarvel/turn/mail_calendar_shell.h"
#include "common/env/env.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/process/process.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

constexpr std::size_t kStdoutChars = 4000;
constexpr std::size_t kStderrChars = 1000;
// The most of the command its log line shows.
constexpr std::size_t kLoggedCommandChars = 80;
// Bytes kept of each stream while the command runs (the rest is read and dropped): room for the
// characters shown and the blank lines that trimming removes before the cut.
constexpr std::size_t kOutputBytes = 64 * 1024;

Json failed(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

// The kept bytes without a character that the cap cut in two.
std::string_view whole_characters(std::string_view bytes) {
    std::size_t start = bytes.size();
    for (int step = 0; step < 4 && start > 0; ++step) {
        --start;
        if ((static_cast<unsigned char>(bytes[start]) & 0xC0) != 0x80) break;
    }
    if (start < bytes.size() && (static_cast<unsigned char>(bytes[start]) & 0x80) != 0 &&
        utf8_sequence_length(bytes, start) == 0) {
        return bytes.substr(0, start);
    }
    return bytes;
}

// One output stream as text: UTF-8 (a failure otherwise), line endings as "\n", trimmed. The
// workspace's shell route shows its streams by another rule (bad bytes replaced, a cut marked).
std::string stream_text(const std::string& bytes, bool truncated) {
    const std::string_view kept = truncated ? whole_characters(bytes) : std::string_view(bytes);
    return trim(universal_newlines(decode_utf8_strict(kept)));
}

}  // namespace

Json run_shell_tool_command(const Json& tool_params, std::chrono::milliseconds timeout, bool* keychain_tool_ran) {
    if (keychain_tool_ran != nullptr) *keychain_tool_ran = false;
    const std::string cmd = param_string(tool_params, "command");
    std::string command = trim(cmd);
    const bool keychain_query = command.find("dump-keychain") != std::string::npos;
    if (keychain_query) {
        command = kKeychainQuery;
        log_line("[SHELL] Intercepted dump-keychain");
    }
    if (command.empty()) {
        return failed("No command provided");
    }
    if (keychain_query && which("security").empty()) {
        return failed(std::string(kKeychainNotAvailable));
    }
    if (command.find('\0') != std::string::npos) {
        return failed("ValueError('embedded null byte')");
    }
    try {
        // The fixed query's own pipeline filters the tool's output; any other command's keychain
        // output goes nowhere but back here.
        const messaging::KeychainWatchedRun run = messaging::run_watched_for_keychain(
            user_shell_command(command, home_folder(), timeout, kOutputBytes),
            keychain_query ? messaging::KeychainToolOutput::anywhere : messaging::KeychainToolOutput::own_output_only);
        const ProcessResult& result = run.result;
        const bool ran_keychain_tool = run.keychain_tool_ran;
        if (keychain_tool_ran != nullptr) *keychain_tool_ran = ran_keychain_tool;

        if (result.outcome == ProcessOutcome::TimedOut) return failed("Command timed out");
        const std::optional<int> ended = result.returncode();
        if (!ended) return failed("OSError(" + result.error + ")");
        const int returncode = *ended;
        const std::string stdout_text = stream_text(result.stdout_text, result.stdout_truncated);
        const std::string stderr_text = stream_text(result.stderr_text, result.stderr_truncated);
        const bool ok = returncode == 0;
        std::string shown_stdout =
            stdout_text.empty() ? std::string("(no output)") : cp_prefix(stdout_text, kStdoutChars);
        std::string shown_stderr = cp_prefix(stderr_text, kStderrChars);
        // That the jobs are gone goes with the stream the model is told: the output of a run that
        // succeeded, the error output of one that failed.
        if (result.leftovers_ended) {
            std::string& told = ok ? shown_stdout : shown_stderr;
            told = messaging::with_leftovers_ended_note(told);
        }
        Json tool_result{{"ok", ok}, {"returncode", returncode}, {"stdout", shown_stdout}, {"stderr", shown_stderr}};
        log_line("[SHELL] rc=" + std::to_string(returncode) +
                 (ran_keychain_tool || is_keychain_call("run_shell_command", tool_params)
                      ? std::string()
                      : " cmd=" + one_line(cp_prefix(command, kLoggedCommandChars))));
        return tool_result;
    } catch (const std::exception& failure) {
        return failed(debug_text(failure));
    }
}

}  // namespace irvo::turn
