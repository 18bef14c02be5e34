/*
 * Runs one command and folds its outcome into a single exit code and a single log. Both streams
 * are cleaned into text first, standard output before standard error, so their original
 * interleaving is lost. A command that neither exited, was signaled nor timed out yields an
 * exception instead of a ToolRun.
 */
#include <chrono>
#include <stdexcept>

#include "tarvel/codeedit/workspace_diff.h"
#include "common/process/process.h"
#include "common/text/lines.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::codeedit {
namespace {

constexpr std::chrono::seconds kToolTimeout{120};
constexpr std::size_t kOutputCap = 1 << 20;  // bytes kept of each stream

// Output as text: invalid UTF-8 and NUL (which a text column cannot hold) become U+FFFD.
std::string output_text(const std::string& bytes) {
    std::string text = universal_newlines(decode_utf8_replace(bytes));
    // The search resumes at the replacement, which holds no NUL, so it moves on to the next one.
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        text.replace(at, 1, "\xEF\xBF\xBD");
    }
    return text;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& cmd, const std::filesystem::path& root) {
    ProcessSpec spec;
    spec.argv = cmd;
    spec.working_dir = root;
    spec.timeout = kToolTimeout;
    spec.output_cap = kOutputCap;
    const ProcessResult result = run_process(spec);

    ToolRun run;
    std::string log = output_text(result.stdout_text) + output_text(result.stderr_text);
    switch (result.outcome) {
        case ProcessOutcome::Exited:
            run.code = result.exit_code;
            break;
        case ProcessOutcome::Signaled:
            // The shell's convention: SIGKILL, signal 9, gives 137.
            run.code = 128 + result.signal;
            break;
        case ProcessOutcome::TimedOut:
            run.code = 124;
            // The partial output stays in front of this line; cmd must not be empty, as front()
            // names the tool.
            log += "\n" + cmd.front() + " was stopped: no result within " + std::to_string(kToolTimeout.count()) +
                   " seconds";
            break;
        default:
            throw std::runtime_error(result.error);
    }
    run.log = trim(log);
    return run;
}

}  // namespace irvo::codeedit
