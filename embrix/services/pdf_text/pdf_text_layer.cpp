/*
 * Reads a PDF's text by running the text-layer program as a child process and turning each way the
 * run can end into the text or a PdfTextError. The availability check and the run take the
 * program's path from the same function, so they look in the same place. The caller's limits go
 * into the process specification, and the output is cut once more after the run.
 */
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "common/process/process.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"
#include "embrix/launcher/launcher.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

std::filesystem::path pdf_text_layer_program() {
    return launcher::base_folder() / kPdfTextLayerProgram;
}

bool pdf_text_layer_available() {
    const std::filesystem::path program = pdf_text_layer_program();
    // The overload with an error code makes a path that cannot be examined count as not available
    // instead of throwing.
    std::error_code ignored;
    return std::filesystem::is_regular_file(program, ignored) && ::access(program.c_str(), X_OK) == 0;
}

std::string pdf_text_layer(const std::filesystem::path& pdf_path, const PdfTextLayerLimits& limits) {
    ProcessSpec spec;
    // The path is absolute, so it names the same file whatever folder the child runs in.
    spec.argv = {pdf_text_layer_program().string(), "--", std::filesystem::absolute(pdf_path).string()};
    spec.timeout = limits.timeout;
    // A few bytes over, so that the cut can be moved back to a character boundary.
    spec.output_cap = limits.max_text_bytes + 4;
    spec.memory_limit_bytes = limits.memory_limit_bytes;
    ProcessResult result = run_process(spec);
    switch (result.outcome) {
        case ProcessOutcome::Exited:
            if (result.exit_code == 0) {
                return std::string(utf8_prefix_within(result.stdout_text, limits.max_text_bytes));
            }
            // A failing exit code takes its message from the program's standard error, folded to
            // one line; when that is blank, a fixed message stands in, so the error is not left
            // without a reason.
            throw PdfTextError(trim(decode_utf8_replace(result.stderr_text)).empty()
                                   ? "the PDF cannot be read"
                                   : one_line(trim(decode_utf8_replace(result.stderr_text))));
        case ProcessOutcome::NotFound:
        case ProcessOutcome::NotExecutable:
            throw PdfTextError(std::string(kPdfTextLayerProgram) + " not installed");
        case ProcessOutcome::TimedOut:
            throw PdfTextError("reading the PDF's text took longer than " + std::to_string(limits.timeout.count()) +
                               " seconds");
        case ProcessOutcome::Signaled:
            throw PdfTextError("reading the PDF's text failed (signal " + std::to_string(result.signal) + ")");
        case ProcessOutcome::StartFailed:
        case ProcessOutcome::Stopped:  // no output handler here, so never stopped
            break;
    }
    // The outcomes that break out of the switch have no message of their own here and pass on the
    // runner's.
    throw PdfTextError(result.error);
}

}  // namespace irvo::services
