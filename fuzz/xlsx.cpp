// Fuzz target: an uploaded XLSX workbook: the zip archive under its limits, the workbook, its
// relationships, shared strings and styles, every worksheet's rows read as a stream, and the
// project-file reader's text of it. An input that is no zip archive ("PK" first) holds the XML of
// the worksheet, the shared strings, the styles and the workbook, separated by NUL bytes (a part
// left out keeps a plain one), packed with the other parts, so that the XML readers are fuzzed
// beyond what the archive's checksums let through.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "embrix/services/docx/docx.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace {

constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelationshipTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

std::string relationship(const std::string& id, const std::string& type, const std::string& target) {
    return R"(<Relationship Id=")" + id + R"(" Type=")" + kRelationshipTypes + type + R"(" Target=")" + target +
           R"("/>)";
}

// The workbook package around the parts in `input`.
std::string package(std::string_view input) {
    std::string parts[4] = {
        std::string(R"(<worksheet xmlns=")") + kMain + R"("><sheetData/></worksheet>)",
        std::string(R"(<sst xmlns=")") + kMain + R"("/>)",
        std::string(R"(<styleSheet xmlns=")") + kMain + R"("/>)",
        std::string(R"(<workbook xmlns=")") + kMain + R"(" xmlns:r=")" +
            "http://schemas.openxmlformats.org/officeDocument/2006/relationships" +
            R"("><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)",
    };
    for (std::string& part : parts) {
        if (input.empty()) {
            break;
        }
        const std::size_t end = input.find('\0');
        part = std::string(input.substr(0, end));
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    const std::string rels_head =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<irvo::docx::ZipEntry> entries = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" )"
         R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>)"},
        {"_rels/.rels", rels_head + relationship("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>"},
        {"xl/workbook.xml", parts[3]},
        {"xl/_rels/workbook.xml.rels", rels_head + relationship("rId1", "worksheet", "worksheets/sheet1.xml") +
                                           relationship("rId2", "sharedStrings", "sharedStrings.xml") +
                                           relationship("rId3", "styles", "styles.xml") + "</Relationships>"},
        {"xl/worksheets/sheet1.xml", parts[0]},
        {"xl/sharedStrings.xml", parts[1]},
        {"xl/styles.xml", parts[2]},
    };
    // Stored, not compressed: the runs are quicker, and the reader is the same.
    for (irvo::docx::ZipEntry& entry : entries) {
        entry.stored = true;
    }
    return irvo::docx::write_zip(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // no bytes: the reader would read the (missing) file instead
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("PK")) {
        bytes = package(bytes);
    }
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
