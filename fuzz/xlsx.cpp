// Fuzz target: an uploaded XLSX workbook: the zip archive under its limits, the workbook, its
// relationships, shared strings and styles, every worksheet's rows read as a stream, and the
// project-file reader's text of it.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "embrix/services/docx/docx.h"
#include "embrix/services/project_files/project_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // no bytes: the reader would read the (missing) file instead
    }
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const irvo::docx::Workbook workbook = irvo::docx::Workbook::from_bytes(bytes);
        for (std::size_t sheet = 0; sheet < workbook.sheet_names().size(); ++sheet) {
            std::size_t rows = 0;
            workbook.read_sheet(sheet,
                                [&rows](const std::vector<irvo::docx::WorkbookCell>&) { return ++rows < 10000; });
        }
    } catch (const irvo::docx::DocxError&) {
        // not an XLSX workbook, or a damaged one
    }
    try {
        (void)irvo::services::read_file_text("upload.xlsx", bytes);
    } catch (const std::runtime_error&) {
        // a file the reader refuses, with its reason
    }
    return 0;
}
