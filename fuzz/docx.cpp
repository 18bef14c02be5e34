// Fuzz target: an uploaded or template DOCX file: the zip archive under its limits, the main
// part's XML, the body's paragraphs and tables, token filling and writing the package back, and
// the project-file reader's text of it. An input that is no zip archive ("PK" first) is taken as
// the main part's XML and packed with the other parts, so that the XML reader is fuzzed beyond
// what the archive's checksums let through.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "embrix/services/docx/docx.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace {

constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
constexpr const char* kRelationships =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
    R"(Target="word/document.xml"/></Relationships>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // no bytes: the reader would read the (missing) file instead
    }
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!bytes.starts_with("PK")) {
        // Stored, not compressed: the runs are quicker, and the reader is the same.
        bytes = irvo::docx::write_zip({{"[Content_Types].xml", kContentTypes, true},
                                       {"_rels/.rels", kRelationships, true},
                                       {"word/document.xml", bytes, true}});
    }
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
