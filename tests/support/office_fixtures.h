/*
 * Gives tests office documents by two roads: running soffice on a file already on disk, or joining
 * XML strings in memory. flat_spreadsheet wraps cells made by text_cell, number_cell and
 * empty_cell into one XML text, which a test has to save to a file before convert_with_libreoffice
 * can take it. xlsx_package and docx_with_body instead collect named parts and hand them to
 * docx::write_zip, with docx_paragraph and docx_table supplying body XML for the latter. The
 * builders insert their arguments unescaped, so a caller writes & or < in text as an entity.
 */
#pragma once

// Office fixtures made at test time: files converted by LibreOffice, and XLSX packages built from
// literal sheet XML.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/files.h"
#include "common/process/process.h"
#include "embrix/services/docx/docx.h"

namespace irvo::test {

// Converts `source` with LibreOffice into `format` ("docx", "xlsx", ...) in the same folder and
// answers the new file's path; fails the test when no file was made. `filter` names the export
// filter where LibreOffice needs it ("MS Word 2007 XML" for a web page).
inline std::filesystem::path convert_with_libreoffice(const std::filesystem::path& source, const std::string& format,
                                                      const std::string& filter = "") {
    // LibreOffice locks its user profile, and a second start on the same profile hands its work to
    // the instance already running. A profile of its own keeps this call apart from a desktop
    // session or another test. The object has to outlive run_process, which is why it is a local
    // of the whole function.
    TempDirectory profile("irvo-test-lo-");
    ProcessSpec spec;
    // With a filter the target reads "docx:MS Word 2007 XML", without one just "docx". The
    // --outdir matters because soffice otherwise writes into the current folder, where the path
    // worked out below would not find the file.
    spec.argv = {"soffice",      "-env:UserInstallation=file://" + profile.path().string(),
                 "--headless",   "--norestore",
                 "--convert-to", filter.empty() ? format : format + ":" + filter,
                 "--outdir",     source.parent_path().string(),
                 source.string()};
    spec.timeout = std::chrono::seconds(180);
    const ProcessResult result = run_process(spec);
    std::filesystem::path converted = source;
    // soffice keeps the base name and swaps the extension, so page.html converted to docx is
    // expected as page.docx beside it.
    converted.replace_extension("." + format);
    // Both conditions count, since soffice can exit with success without having written a file.
    // EXPECT rather than ASSERT is needed in a function that returns a value, so after a failure
    // the caller still receives the path and runs on.
    EXPECT_TRUE(result.ok() && std::filesystem::exists(converted))
        << to_string(result.outcome) << " " << result.stdout_text << result.stderr_text;
    return converted;
}

// A flat OpenDocument spreadsheet (LibreOffice converts it to XLSX) holding the given tables:
// each a sheet name and its rows, each row a list of cell XML snippets such as
// <table:table-cell office:value-type="string"><text:p>Ann</text:p></table:table-cell>.
struct FlatSheet {
    std::string name;
    // A cell's column is its position in the row, so a gap needs an empty_cell().
    std::vector<std::vector<std::string>> rows;
};
inline std::string flat_spreadsheet(const std::vector<FlatSheet>& sheets) {
    std::string xml =
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2" office:version="1.2" )"
        R"(office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>)";
    for (const FlatSheet& sheet : sheets) {
        xml += "<table:table table:name=\"" + sheet.name + "\">";
        for (const std::vector<std::string>& row : sheet.rows) {
            xml += "<table:table-row>";
            for (const std::string& cell : row) {
                xml += cell;
            }
            xml += "</table:table-row>";
        }
        xml += "</table:table>";
    }
    return xml + "</office:spreadsheet></office:body></office:document>";
}

// The value type "string" keeps digits as text: text_cell("12") stays a string, where
// number_cell("12") becomes a number.
inline std::string text_cell(const std::string& text) {
    return R"(<table:table-cell office:value-type="string"><text:p>)" + text + "</text:p></table:table-cell>";
}
// The value goes in twice: the office:value attribute is the number itself, the paragraph is the
// text shown for it. It therefore has to be spelled as XML spells a float, "1234.5" with a point
// and no grouping.
inline std::string number_cell(const std::string& value) {
    return R"(<table:table-cell office:value-type="float" office:value=")" + value + R"("><text:p>)" + value +
           "</text:p></table:table-cell>";
}
// Holds a column open: text_cell("a"), empty_cell(), text_cell("b") puts b in column C.
inline std::string empty_cell() {
    return "<table:table-cell/>";
}

// An XLSX package with the given worksheets (name, the inside of <sheetData>) and shared strings.
// `sheet_prefix` lets the sheet XML use a namespace prefix ("x:") for its elements. `styles`, when
// not empty, is the inside of the styles part's <styleSheet> (<numFmts>, <cellXfs>, ...);
// `date1904` sets the workbook's 1904 date system.
inline std::string xlsx_package(const std::vector<std::pair<std::string, std::string>>& sheets,
                                const std::vector<std::string>& shared_strings = {},
                                const std::string& sheet_prefix = "", const std::string& styles = "",
                                bool date1904 = false) {
    const std::string main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The workbook and rels strings stay open while the parts below add to them, and are closed
    // once their last entry is in. workbookPr is written ahead of sheets because the schema fixes
    // that order.
    std::string workbook = R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")" + main_ns + R"(" xmlns:r=")" +
                           rel_ns + R"(">)" + (date1904 ? R"(<workbookPr date1904="1"/>)" : "") + "<sheets>";
    std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    std::vector<docx::ZipEntry> parts;
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The id ties the workbook's sheet entry to its relationship, and the number ties that to
        // the part's name: the first sheet gets rId1, sheetId 1 and worksheets/sheet1.xml. The
        // three have to change together.
        const std::string id = "rId" + std::to_string(i + 1);
        workbook +=
            "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"" + id + "\"/>";
        rels += "<Relationship Id=\"" + id + "\" Type=\"" + rel_ns + "/worksheet\" Target=\"worksheets/sheet" +
                std::to_string(i + 1) + ".xml\"/>";
        // The last character of the prefix is dropped as its colon: "x:" declares xmlns:x and
        // yields <x:worksheet>. The caller's row and cell XML has to carry the same prefix, as no
        // default namespace is declared then.
        const std::string xmlns =
            sheet_prefix.empty() ? "xmlns=\"" + main_ns + "\""
                                 : "xmlns:" + sheet_prefix.substr(0, sheet_prefix.size() - 1) + "=\"" + main_ns + "\"";
        parts.push_back({"xl/worksheets/sheet" + std::to_string(i + 1) + ".xml",
                         R"(<?xml version="1.0" encoding="UTF-8"?><)" + sheet_prefix + "worksheet " + xmlns + "><" +
                             sheet_prefix + "sheetData>" + sheets[i].second + "</" + sheet_prefix + "sheetData></" +
                             sheet_prefix + "worksheet>"});
    }
    workbook += "</sheets></workbook>";
    // Cells of type "s" refer to these strings by zero-based position, so order and duplicates are
    // kept as given. The id rIdS cannot collide with the numbered sheet ids.
    if (!shared_strings.empty()) {
        rels += "<Relationship Id=\"rIdS\" Type=\"" + rel_ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
        std::string sst = R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns=")" + main_ns + "\">";
        for (const std::string& text : shared_strings) {
            sst += "<si><t>" + text + "</t></si>";
        }
        parts.push_back({"xl/sharedStrings.xml", sst + "</sst>"});
    }
    if (!styles.empty()) {
        rels += "<Relationship Id=\"rIdT\" Type=\"" + rel_ns + "/styles\" Target=\"styles.xml\"/>";
        parts.push_back({"xl/styles.xml", R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns=")" + main_ns +
                                              "\">" + styles + "</styleSheet>"});
    }
    rels += "</Relationships>";
    parts.push_back({"xl/workbook.xml", workbook});
    parts.push_back({"xl/_rels/workbook.xml.rels", rels});
    parts.push_back(
        {"_rels/.rels",
         R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"});
    return docx::write_zip(parts);
}

// A body paragraph of one run holding `text`, white space kept.
inline std::string docx_paragraph(const std::string& text) {
    return R"(<w:p><w:r><w:t xml:space="preserve">)" + text + "</w:t></w:r></w:p>";
}

// A body table: each row a list of cell texts, each cell one paragraph.
inline std::string docx_table(const std::vector<std::vector<std::string>>& rows) {
    std::string xml = "<w:tbl>";
    for (const auto& row : rows) {
        xml += "<w:tr>";
        for (const std::string& cell : row) {
            // A table cell must contain at least one paragraph, so an empty text still produces
            // one, with an empty run.
            xml += "<w:tc>" + docx_paragraph(cell) + "</w:tc>";
        }
        xml += "</w:tr>";
    }
    return xml + "</w:tbl>";
}

// A DOCX package around the body XML (the inside of <w:body>), with an optional page header
// whose paragraph holds `header_text`.
inline std::string docx_with_body(const std::string& body_xml, const std::string& header_text = "") {
    // Declared on both the document and the header root, so body XML may use the w: and r:
    // prefixes without declaring them.
    const std::string ns = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    std::string section = "<w:sectPr>";
    std::vector<docx::ZipEntry> parts;
    std::string content_types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)";
    std::string document_rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    // A header takes four matching pieces: content type, relationship, section reference and the
    // part itself. The reference goes into the section before the page size, as the schema orders
    // them.
    if (!header_text.empty()) {
        content_types +=
            R"(<Override PartName="/word/header1.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"/>)";
        document_rels +=
            R"(<Relationship Id="rIdHeader" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)";
        section += R"(<w:headerReference w:type="default" r:id="rIdHeader"/>)";
        parts.push_back({"word/header1.xml", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:hdr )" + ns +
                                                 "><w:p><w:r><w:t>" + header_text + "</w:t></w:r></w:p></w:hdr>"});
    }
    // Page sizes are in twentieths of a point, 1440 to the inch, so this is 8.5 by 11 inches.
    section += R"(<w:pgSz w:w="12240" w:h="15840"/></w:sectPr>)";
    content_types += "</Types>";
    document_rels += "</Relationships>";
    // Runs after both strings are closed, because the entries take their text at this point.
    // Inserting at the front puts [Content_Types].xml first in the package, its customary place,
    // and leaves a header part last.
    parts.insert(
        parts.begin(),
        {{"[Content_Types].xml", content_types},
         {"_rels/.rels",
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
          R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
          R"(</Relationships>)"},
         {"word/document.xml", R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document )" + ns +
                                   "><w:body>" + body_xml + section + "</w:body></w:document>"},
         {"word/_rels/document.xml.rels", document_rels}});
    return docx::write_zip(parts);
}

}  // namespace irvo::test
