/*
 * Converts a DOCX file into a PDF beside it by running LibreOffice as a child process.
 * convert_docx_to_pdf finds the program, takes one of a limited number of slots and works on a
 * copy in a temporary folder. The first bytes of the output, not the exit status, decide whether
 * the run succeeded; failure_reason only words the error.
 */
#include <chrono>
#include <fstream>

#include "common/files/files.h"
#include "common/process/process.h"
#include "common/process/process_slots.h"
#include "common/text/lines.h"
#include "common/text/percent_encode.h"
#include "common/text/white_space.h"
#include "embrix/services/documents/documents.h"

namespace irvo::services {
namespace {

// LibreOffice reads the user profile folder as a URL.
std::string file_url(const std::filesystem::path& path) {
    return "file://" + percent_encode(path.string(), "/");
}

ProcessSlots& conversion_slots() {
    // Made on first use and shared by all threads, so the limit holds for the whole process.
    static ProcessSlots slots(kMaxConcurrentConversions);
    return slots;
}

bool looks_like_pdf(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a link is refused even when it leads to a real PDF.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error)) || error) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    char head[5] = {};
    // A file shorter than five bytes fails the read and is refused too.
    return in.read(head, sizeof head) && std::string_view(head, sizeof head) == "%PDF-";
}

std::string failure_reason(const ProcessResult& run) {
    switch (run.outcome) {
        case ProcessOutcome::TimedOut:
            return "the converter did not finish within " + std::to_string(kConversionTimeoutSeconds) + " seconds";
        case ProcessOutcome::Exited: {
            // Status 0 can show up here as well, when the program ended normally but left no PDF.
            const std::string said = one_line(trim(run.stderr_text));
            return "the converter exited with status " + std::to_string(run.exit_code) +
                   (said.empty() ? "" : ": " + said);
        }
        default:
            return "the converter " + std::string(to_string(run.outcome)) + (run.error.empty() ? "" : ": " + run.error);
    }
}

}  // namespace

std::filesystem::path convert_docx_to_pdf(const std::filesystem::path& docx_path) {
    // Looked up before a slot is taken, so a missing program is reported without waiting for other
    // conversions.
    const std::string soffice = which("soffice");
    if (soffice.empty()) {
        throw DocumentError(
            "PDF conversion was requested, but the DOCX-to-PDF converter is missing: LibreOffice's soffice program "
            "was not found on PATH. Install LibreOffice (on Debian: apt-get install libreoffice-writer-nogui) and try "
            "again.");
    }
    const std::filesystem::path pdf_path = docx_path.parent_path() / (docx_path.stem().string() + ".pdf");

    // Declared before the temporary folder and so destroyed after it: the slot is still held while
    // the folder goes away.
    const ProcessSlots::Held slot(conversion_slots());
    // A fresh folder per call: the profile, a copy of the source under a name of our own (never
    // read as an option or a URL), and the output, so no earlier PDF can count as this one's.
    const TempDirectory work("irvo-convert-");
    const std::filesystem::path source = work.path() / "source.docx";
    const std::filesystem::path out_dir = work.path() / "out";
    copy_file_atomically(docx_path, source);
    std::filesystem::create_directory(out_dir);

    ProcessSpec spec;
    spec.argv = {soffice,
                 "-env:UserInstallation=" + file_url(work.path() / "profile"),
                 "--headless",
                 "--norestore",
                 "--nologo",
                 "--nolockcheck",
                 "--infilter=MS Word 2007 XML",
                 "--convert-to",
                 "pdf",
                 "--outdir",
                 out_dir.string(),
                 source.string()};
    spec.working_dir = work.path();
    spec.timeout = std::chrono::seconds(kConversionTimeoutSeconds);
    spec.output_cap = kChildMessageBytes;
    const ProcessResult run = run_process(spec);

    // The converter names its output after the input, so this must match "source.docx" above.
    const std::filesystem::path produced = out_dir / "source.pdf";
    // LibreOffice often exits with status 0 when it could not convert: only a real PDF counts.
    if (!looks_like_pdf(produced)) {
        throw DocumentError("The DOCX-to-PDF converter did not produce a PDF at the expected location: " +
                            pdf_path.string() + " (" + failure_reason(run) + ")");
    }
    // The target is touched only now, so a failed run leaves an earlier PDF there as it was.
    copy_file_atomically(produced, pdf_path);
    return pdf_path;
}

}  // namespace irvo::services
