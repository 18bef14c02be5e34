// Fuzz target: an uploaded or template DOCX file: the zip archive under its limits, the main
// part's XML, the body's paragraphs and tables, token filling and writing the package back, and
// the project-file reader's text of it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "embrix/services/docx/docx.h"
#include "embrix/services/project_files/project_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // no bytes: the reader would read the (missing) file instead
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        irvo::docx::Document document = irvo::docx::Document::from_bytes(bytes);
        (void)irvo::docx::body_text_lines(document.body_text(), true);
        document.fill_tokens({{"NAME", "Ada"}, {"DATE", "[[NAME]]"}}, 1 << 20);
        (void)irvo::docx::Document::from_bytes(document.to_bytes()).body_text();
    } catch (const irvo::docx::DocxError&) {
        // not a DOCX package, or a damaged one
    }
    try {
        (void)irvo::services::read_file_text("upload.docx", bytes);
    } catch (const std::runtime_error&) {
        // a file the reader refuses, with its reason
    }
    return 0;
}
