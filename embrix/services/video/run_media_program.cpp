/*
 * Runs one media program under a limit shared by the whole process and turns its outcome into a
 * MediaRun. The caller waits for a slot, the program runs, and the slot is given back before the
 * result is read. Each way a run can end badly gets its own error text, so callers need only test
 * ok.
 */
#include <filesystem>

#include "common/process/process_slots.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {
namespace {

ProcessSlots& media_slots() {
    // A function-local static is built once, on first use, even with several threads, so every run
    // draws on the same slots.
    static ProcessSlots slots(kMaxConcurrentMediaRuns);
    return slots;
}

// The last kMediaErrorTailBytes of the error output, starting on a whole character.
std::string error_tail(const std::string& stderr_text) {
    std::string_view tail = stderr_text;
    if (tail.size() > kMediaErrorTailBytes) {
        tail.remove_prefix(tail.size() - kMediaErrorTailBytes);
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If the cut splits C3 A9, the tail
        // starts with A9, and A9 & C0 is 80, so that byte is dropped.
        while (!tail.empty() && (static_cast<unsigned char>(tail.front()) & 0xC0) == 0x80) {
            tail.remove_prefix(1);
        }
    }
    return decode_utf8_replace(tail);
}

// The error output's tail followed by one more line of our own.
std::string with_line(const std::string& stderr_text, const std::string& line) {
    std::string text = error_tail(stderr_text);
    if (!text.empty() && text.back() != '\n') {
        text += '\n';
    }
    return text + line;
}

}  // namespace

MediaRun run_media_program(ProcessSpec spec) {
    const std::string program =
        spec.argv.empty() ? std::string() : std::filesystem::path(spec.argv.front()).filename().string();
    ProcessResult result;
    {
        // The time-out is handed to run_process only once the slot is held, so waiting for a turn
        // does not use it up.
        const ProcessSlots::Held slot(media_slots());
        result = run_process(spec);
    }
    MediaRun run;
    run.ok = result.ok();
    run.stdout_text = std::move(result.stdout_text);
    switch (result.outcome) {
        case ProcessOutcome::Exited:
            run.error = error_tail(result.stderr_text);
            // Cut-off output fails the run even after a clean exit, since a reader could take the
            // part for the whole.
            if (result.stdout_truncated) {
                run.ok = false;
                run.error = "its output was larger than " + std::to_string(spec.output_cap.value_or(0)) + " bytes";
            }
            break;
        case ProcessOutcome::TimedOut:
            run.error =
                with_line(result.stderr_text,
                          program + " did not finish within " +
                              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(spec.timeout).count()) +
                              " seconds and was stopped");
            break;
        case ProcessOutcome::Signaled:
            run.error =
                with_line(result.stderr_text, program + " was ended by signal " + std::to_string(result.signal));
            break;
        case ProcessOutcome::NotFound:
        case ProcessOutcome::NotExecutable:
        case ProcessOutcome::StartFailed:
        case ProcessOutcome::Stopped:
            run.error = result.error.empty() ? program + " did not run" : result.error;
            break;
    }
    return run;
}

}  // namespace irvo::services::video
