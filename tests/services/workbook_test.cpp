/*
 * Checks how xlsx workbooks are read at two levels: Workbook, which hands the stored cells of each
 * row to a callback, and services::extract_text_from_file, which turns a workbook into
 * tab-separated text under sheet headings. Sheets come either from row XML packed in memory or
 * from a flat spreadsheet that LibreOffice converts. The two levels give different shapes for one
 * sheet: the callback gets no entry for a cell that is absent, while the text fills its place with
 * an empty field. Number formats are tested first as bare codes, then through a styles part in
 * both date systems.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text/split_join.h"
#include "embrix/services/docx/cell_number_format.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tests/support/file_text.h"
#include "tests/support/office_fixtures.h"
#include "tests/support/temp_folder.h"

namespace irvo::docx {
namespace {

namespace fs = std::filesystem;

// Every row of every sheet as "<column>=<value>" joined by ",", per sheet.
std::vector<std::string> rows_of(const Workbook& workbook) {
    std::vector<std::string> sheets;
    for (std::size_t index = 0; index < workbook.sheet_names().size(); ++index) {
        std::string text = workbook.sheet_names()[index] + ":";
        // The callback answers true for every row, and the expectations below then see all rows of
        // the sheet. Row numbers are not passed in, so a gap between rows leaves no trace in the
        // result.
        workbook.read_sheet(index, [&](const std::vector<WorkbookCell>& cells) {
            text += " [";
            for (const WorkbookCell& cell : cells) {
                // Columns count from 0, so "A" prints as 0. The comma follows every cell, the last
                // one too, and a cell that is present without text prints as "1=,", which keeps it
                // distinct from a cell that is absent.
                text += std::to_string(cell.column) + "=" + cell.value + ",";
            }
            text += "]";
            return true;
        });
        sheets.push_back(text);
    }
    return sheets;
}

// Runs a real converter's output through both levels, so shared strings, styles and relationships
// are laid out as LibreOffice chooses and not as the package helper does.
TEST(Workbook, ReadsWhatLibreOfficeWrote) {
    using irvo::test::empty_cell;
    using irvo::test::number_cell;
    using irvo::test::text_cell;
    irvo::test::TempFolder folder;
    const fs::path source = folder.path() / "book.fods";
    // The cell text is put in as XML source, so "&amp;" has to come back as "&". The formula cell
    // carries its result, 41 * 2 = 82, and that number is what the expectations look for, not the
    // formula.
    irvo::test::write_file(
        source,
        irvo::test::flat_spreadsheet(
            {{"People",
              {{text_cell("Name"), text_cell("Age")},
               {text_cell("Ann &amp; Bo"), number_cell("41")},
               {empty_cell(),
                R"(<table:table-cell table:formula="of:=[.B2]*2" office:value-type="float" office:value="82"><text:p>82</text:p></table:table-cell>)"}}},
             {"Notes", {{empty_cell(), empty_cell(), text_cell("far right")}, {number_cell("1.5")}}}}));
    const fs::path xlsx = irvo::test::convert_with_libreoffice(source, "xlsx");

    const Workbook workbook = Workbook::open(xlsx);
    EXPECT_EQ(workbook.sheet_names(), (std::vector<std::string>{"People", "Notes"}));
    // The formula gives its stored result; the empty cell before it is simply not there.
    const std::vector<std::string> rows = rows_of(workbook);
    // An assertion, not an expectation: the lines below index into the vector and would read past
    // its end if a sheet were missing.
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], "People: [0=Name,1=Age,] [0=Ann & Bo,1=41,] [1=82,]");
    // Two empty cells come before "far right", so it must report column 2; counting only the cells
    // present would give 0.
    EXPECT_EQ(rows[1], "Notes: [2=far right,] [0=1.5,]");

    // The index's text of the same file.
    const auto [text, meta] = services::extract_text_from_file(xlsx);
    // Every row runs to its sheet's last used column, empty cells as empty fields.
    EXPECT_EQ(text,
              "=== Sheet: People ===\nName\tAge\nAnn & Bo\t41\n\t82\n=== Sheet: Notes ===\n\t\tfar right\n1.5\t\t");
    EXPECT_EQ(meta["type"], "xlsx");
    EXPECT_EQ(meta["sheets"], Json::array({"People", "Notes"}));
}

// Covers each way a cell can hold its value, with positions taken from references and, where there
// are none, from the order of the cells.
TEST(Workbook, WalksOnlyTheCellsASheetHolds) {
    // Row 1 joins "gam" and the run "ma" into "gamma" and leaves out the phonetic "x". XFD is the
    // last column: 24 * 676 + 6 * 26 + 4 = 16384, thus 16383 counted from 0. Row 4 has a shared
    // string of two blanks and a cell with only a style. The cells of row 5 carry no reference and
    // take columns 0 and 1.
    const std::string sheet =
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="C1" t="inlineStr"><is><t>gam</t><r><t>ma</t></r><rPh><t>x</t></rPh></is></c></row>)"
        R"(<row r="2"><c r="XFD2"><v>7</v></c></row>)"
        R"(<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3" t="e"><v>#DIV/0!</v></c><c r="C3" t="str"><f>A1</f><v>calc</v></c></row>)"
        R"(<row r="4"><c r="A4" t="s"><v>1</v></c><c r="B4" s="3"/></row>)"
        R"(<row r="5"><c><v>no ref</v></c><c><v>next</v></c></row>)";
    // Both spellings of the element names, bare and with a namespace prefix, must give the same
    // cells.
    for (const std::string& prefix : {std::string(), std::string("x:")}) {
        // Every element of the sheet under the prefix.
        std::string xml;
        // Inserts the prefix after each "<" or "</", so "<row" becomes "<x:row" and "</row>"
        // becomes "</x:row>". This works because "<" appears in the sheet only where a tag starts,
        // never inside a value.
        for (std::size_t i = 0; i < sheet.size(); ++i) {
            xml += sheet[i];
            if (sheet[i] == '<') {
                if (sheet[i + 1] == '/') {
                    // Copies the slash first and steps past it; otherwise the prefix would land
                    // before the slash and the closing tag would be broken.
                    xml += sheet[++i];
                }
                xml += prefix;
            }
        }
        const Workbook workbook =
            Workbook::from_bytes(irvo::test::xlsx_package({{"Data", xml}}, {"alpha", "  "}, prefix));
        // The two blanks of the shared string survive, and the cell with only a style is reported
        // with an empty value.
        EXPECT_EQ(rows_of(workbook),
                  (std::vector<std::string>{"Data: [0=alpha,2=gamma,] [16383=7,] [0=TRUE,1=#DIV/0!,2=calc,] [0=  ,1=,] "
                                            "[0=no ref,1=next,]"}))
            << prefix;
        // Each row of the text has 16384 fields and so 16383 tabs: the first has 2 before "gamma"
        // and 16381 after it, the last has 1 and 16382.
        const auto [text, meta] = services::extract_text_from_file(
            "book.xlsx", irvo::test::xlsx_package({{"Data", xml}}, {"alpha", "  "}, prefix));
        // A value in the sheet's last column stays on its own row, and every row runs to that
        // column; the blank row is left out.
        EXPECT_EQ(text, "=== Sheet: Data ===\nalpha\t\tgamma" + std::string(16381, '\t') + "\n" +
                            std::string(16383, '\t') + "7\nTRUE\t#DIV/0!\tcalc" + std::string(16381, '\t') +
                            "\nno ref\tnext" + std::string(16382, '\t'))
            << prefix;
    }
}

TEST(Workbook, ASharedStringIndexPastTheListGivesNoText) {
    // Indexes beyond the list, up to the largest that a cell can write, name no string.
    const std::string long_string(300, 'z');
    // The list has two entries, so 2 is the first index past it. The others surround the largest
    // unsigned 64-bit value, 18446744073709551615: the one below it, the value itself, and the
    // next, which no longer fits in 64 bits. Arithmetic that wraps around could bring such an
    // index back into the list.
    for (const std::string index : {"2", "18446744073709551614", "18446744073709551615", "18446744073709551616"}) {
        const std::string sheet =
            R"(<row r="1"><c r="A1" t="s"><v>)" + index + R"(</v></c><c r="B1"><v>1</v></c></row>)";
        const Workbook workbook =
            Workbook::from_bytes(irvo::test::xlsx_package({{"Data", sheet}}, {long_string, long_string}));
        // The cell is still reported, with an empty value, and its neighbour keeps column 1; a bad
        // index neither throws nor drops the row.
        EXPECT_EQ(rows_of(workbook), std::vector<std::string>{"Data: [0=,1=1,]"}) << index;
    }
}

// Rows keep their empty cells up to the last column that any row of the sheet uses; each sheet
// has its own last column.
TEST(Workbook, RowsRunToTheirSheetsLastUsedColumn) {
    // Builds an inline string cell, which needs no shared string list. Both arguments go into the
    // XML unescaped, so they must not contain markup characters.
    const auto cell = [](const std::string& ref, const std::string& text) {
        return R"(<c r=")" + ref + R"(" t="inlineStr"><is><t>)" + text + "</t></is></c>";
    };
    // The expected text leaves out the sheet heading. In the last case the blank in C2 makes the
    // sheet three columns wide, so "a" gets two tabs, yet the row that holds the blank is not
    // printed.
    const struct {
        std::string name, sheet_xml, text;
    } cases[] = {
        {"a shorter row after a longer one",
         "<row r=\"1\">" + cell("A1", "a") + cell("B1", "b") + cell("C1", "c") + "</row><row r=\"2\">" +
             cell("A2", "x") + "</row>",
         "a\tb\tc\nx\t\t"},
        {"a longer row after a shorter one",
         "<row r=\"1\">" + cell("B1", "b") + "</row><row r=\"2\">" + cell("A2", "x") + cell("D2", "d") + "</row>",
         "\tb\t\t\nx\t\t\td"},
        {"empty and blank cells at a row's end do not make the sheet wider",
         "<row r=\"1\">" + cell("A1", "a") + cell("B1", "") + R"(<c r="E1" s="2"/>)" + "</row><row r=\"2\">" +
             cell("A2", "b") + "</row>",
         "a\nb"},
        {"a row of blanks is left out but its value counts",
         "<row r=\"1\">" + cell("A1", "a") + "</row><row r=\"2\">" + cell("C2", " ") + "</row>", "a\t\t"},
    };
    for (const auto& c : cases) {
        // Sheet T has a single cell and must print as "t" with no tabs, whatever the width of S
        // before it; a width carried over from one sheet to the next would show here.
        const std::string book =
            irvo::test::xlsx_package({{"S", c.sheet_xml}, {"T", "<row r=\"1\">" + cell("A1", "t") + "</row>"}});
        const auto [text, meta] = services::extract_text_from_file("book.xlsx", book);
        EXPECT_EQ(text, "=== Sheet: S ===\n" + c.text + "\n=== Sheet: T ===\nt") << c.name;
        EXPECT_FALSE(meta.contains("truncated")) << c.name;
    }
}

// The refusals come at different stages: some when the package is opened, one only when the sheet
// is read.
TEST(Workbook, RefusesWhatIsNoWorkbookAndDocumentTypes) {
    EXPECT_THROW(Workbook::from_bytes("not a zip"), DocxError);
    // This one is a well-formed zip, so it gets past unpacking and has to be refused for having no
    // workbook in it.
    const std::string docx_package =
        write_zip({{"_rels/.rels", "<Relationships/>"}, {"word/document.xml", "<w:document/>"}});
    EXPECT_THROW(Workbook::from_bytes(docx_package), DocxError);

    const std::string entity_sheet =
        R"(<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa">]>)"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row><c t="inlineStr"><is><t>&a;</t></is></c></row></sheetData></worksheet>)";
    // The parts form a chain: the package relationships lead to the workbook, and its sheet's rId1
    // leads through the workbook's own relationships to the sheet part. The chain must be intact,
    // or the package would be refused for another reason than the document type in the sheet.
    const std::string package = write_zip(
        {{"_rels/.rels",
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
         {"xl/workbook.xml",
          R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
         {"xl/_rels/workbook.xml.rels",
          R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/s.xml"/></Relationships>)"},
         {"xl/worksheets/s.xml", entity_sheet}});
    // Opening succeeds and the sheet name is known, although the sheet part declares a document
    // type. The error comes from read_sheet, so callers must expect DocxError there as well.
    const Workbook workbook = Workbook::from_bytes(package);
    EXPECT_EQ(workbook.sheet_names(), std::vector<std::string>{"S"});
    EXPECT_THROW(workbook.read_sheet(0, [](const std::vector<WorkbookCell>&) { return true; }), DocxError);

    // A sheet that unpacks beyond the limits is refused before it is read.
    std::string big;
    // Repeated rows compress very well, so the package stays small while the sheet unpacks to over
    // 2,000,000 bytes, twice the limit set below.
    while (big.size() < 2'000'000) {
        big += R"(<row><c t="inlineStr"><is><t>aaaaaaaaaaaaaaaaaaaaaaaaaaaa</t></is></c></row>)";
    }
    ArchiveLimits limits;
    limits.max_unpacked_bytes = 1'000'000;
    EXPECT_THROW(Workbook::from_bytes(irvo::test::xlsx_package({{"Big", big}}), limits), DocxError);
}

// Which format codes show dates and times: tokens count only outside quotes, escapes and brackets.
TEST(Workbook, FormatCodesThatShowDatesAndTimes) {
    using Kind = CellNumberFormat::Kind;
    // Brackets have two roles here: "[h]" and "[mm]" make a duration, while "[Red]" and "[<=100]"
    // leave a number. The "d" in "0_d" belongs to the underscore before it and is no day. Rows
    // that omit second_digits expect 0.
    const struct {
        std::string code;
        Kind kind;
        int second_digits = 0;
    } cases[] = {
        {"yyyy-mm-dd", Kind::date},
        {"DD.MM.YYYY", Kind::date},
        {"[$-409]mmmm d, yyyy;@", Kind::date},
        {"mmm-yy", Kind::date},
        {"mm", Kind::date},  // alone, "m" is the month
        {"d/m/yy h:mm", Kind::date_time},
        {"yyyy-mm-dd\\ hh:mm:ss", Kind::date_time},
        {"h:mm AM/PM", Kind::time},
        {"hh:mm", Kind::time},
        {"mm:ss", Kind::time},  // before a second, "m" is the minute
        {"mm:ss.00", Kind::time, 2},
        {"[h]:mm:ss", Kind::duration},
        {"[mm]:ss", Kind::duration},
        {"General", Kind::number},
        {"0.00", Kind::number},
        {"[Red]0", Kind::number},
        {"[Red][<=100]0;[Blue]0", Kind::number},
        {"0.00E+00", Kind::number},
        {"#,##0 \"days\"", Kind::number},
        {"0\\h", Kind::number},
        {"0_d;(0)", Kind::number},
        {"@", Kind::number},
        {"0;yyyy", Kind::number},  // the first section decides
    };
    for (const auto& c : cases) {
        const CellNumberFormat format = number_format_of_code(c.code);
        EXPECT_EQ(format.kind, c.kind) << c.code;
        EXPECT_EQ(format.second_digits, c.second_digits) << c.code;
    }
    // The kind alone does not tell hours from minutes; the bracketed letter is kept as the unit in
    // which the whole duration is counted.
    EXPECT_EQ(number_format_of_code("[mm]:ss").duration_unit, 'm');
}

// Number cells whose format shows a date, a time or both read as a user of the file reads them,
// in both date systems; other numbers read as stored.
TEST(Workbook, DatesAndTimesReadAsDatesAndTimes) {
    // Cell formats by index: the built-in ids, then the workbook's own codes.
    const std::vector<std::string> format_ids = {"0",   "14",  "22",  "20",  "21",  "46", "47", "164", "165",
                                                 "166", "167", "168", "169", "170", "2",  "45", "171"};
    // The numFmt inside dxfs reuses id 164 with a plain number code. It belongs to differential
    // formats and must not replace the date code of the same id, or the "164" case would print
    // 45322.
    std::string styles =
        R"(<numFmts count="8"><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>)"
        R"(<numFmt numFmtId="165" formatCode="d/m/yy h:mm"/><numFmt numFmtId="166" formatCode="[h]:mm:ss"/>)"
        R"(<numFmt numFmtId="167" formatCode="0.00"/><numFmt numFmtId="168" formatCode="[Red]0"/>)"
        R"(<numFmt numFmtId="169" formatCode="&quot;Day&quot;\ 0"/><numFmt numFmtId="170" formatCode="hh:mm:ss.000"/>)"
        R"(<numFmt numFmtId="171" formatCode="[$-F800]dddd\,\ mmmm\ dd\,\ yyyy"/></numFmts>)"
        R"(<dxfs count="1"><dxf><numFmt numFmtId="164" formatCode="0.0"/></dxf></dxfs>)"
        "<cellXfs>";
    // One xf per id in list order, so an id's position in format_ids is the style index that a
    // cell has to name.
    for (const std::string& id : format_ids) styles += R"(<xf numFmtId=")" + id + R"(" applyNumberFormat="1"/>)";
    styles += "</cellXfs>";
    // For example "164" stands at position 7 and gives s="7". An id missing from the list would
    // give an index past the last xf, which reads as a plain number, so each case must use a
    // listed id.
    const auto style_of = [&](const std::string& id) {
        return std::to_string(std::find(format_ids.begin(), format_ids.end(), id) - format_ids.begin());
    };
    // The two date systems lie 1462 days apart: 45322 in the 1900 system and 43860 in the 1904
    // system are both 2024-01-31. That is also why 2958465 is 9999-12-31 in the first and stays a
    // number in the second, where it would fall after year 9999. Fractions are parts of a day:
    // 0.5000058 * 86400 = 43200.501 seconds, thus 12:00:00.501.
    const struct {
        std::string format_id;
        std::string value;
        std::string text_1900;
        std::string text_1904;
    } cases[] = {
        {"14", "45322", "2024-01-31", "2028-02-01"},
        {"14", "43860", "2020-01-30", "2024-01-31"},
        {"14", "45322.75", "2024-01-31", "2028-02-01"},  // a date alone leaves out the time
        {"22", "45368.39583333334", "2024-03-17 09:30:00", "2028-03-18 09:30:00"},
        {"22", "43906.39583333334", "2020-03-16 09:30:00", "2024-03-17 09:30:00"},
        {"22", "45322.99999999", "2024-02-01 00:00:00", "2028-02-02 00:00:00"},  // rounds into the next day
        {"20", "0.3958333333333333", "09:30:00", "09:30:00"},
        {"21", "45368.39583333334", "09:30:00", "09:30:00"},  // a time alone leaves out the date
        {"46", "1.5", "36:00:00", "36:00:00"},
        {"47", "0.0104224537037037", "00:15:00.5", "00:15:00.5"},
        {"45", "0.0104166666666667", "00:15:00", "00:15:00"},
        {"164", "45322", "2024-01-31", "2028-02-01"},
        {"165", "45368.39583333334", "2024-03-17 09:30:00", "2028-03-18 09:30:00"},
        {"166", "2.25", "54:00:00", "54:00:00"},
        {"170", "0.5000058", "12:00:00.501", "12:00:00.501"},
        {"171", "45322", "2024-01-31", "2028-02-01"},
        // The first days of each system, and the 1900 system's leap day that never was.
        {"14", "0", "1899-12-31", "1904-01-01"},
        {"14", "1", "1900-01-01", "1904-01-02"},
        {"14", "59", "1900-02-28", "1904-02-29"},
        {"14", "60", "1900-02-29", "1904-03-01"},
        {"14", "61", "1900-03-01", "1904-03-02"},
        {"14", "2958465", "9999-12-31", "2958465"},
        // What is no serial date stays the stored number.
        {"14", "-1", "-1", "-1"},
        {"14", "2958466", "2958466", "2958466"},
        {"14", "1e400", "1e400", "1e400"},
        // Numbers whose format shows numbers read as stored.
        {"0", "45322", "45322", "45322"},
        {"2", "45322.5", "45322.5", "45322.5"},
        {"167", "45322", "45322", "45322"},
        {"168", "45322.5", "45322.5", "45322.5"},
        {"169", "7", "7", "7"},
    };
    for (const bool date1904 : {false, true}) {
        std::string sheet;
        std::string expected = "=== Sheet: Data ===";
        int row = 0;
        for (const auto& c : cases) {
            const std::string ref = "A" + std::to_string(++row);
            // Each case gets a row of its own with one cell in column A, so the lines of the
            // expected text follow the order of the table.
            sheet += "<row r=\"" + std::to_string(row) + "\"><c r=\"" + ref + "\" s=\"" + style_of(c.format_id) +
                     "\"><v>" + c.value + "</v></c></row>";
            expected += "\n" + (date1904 ? c.text_1904 : c.text_1900);
        }
        // A formula's stored result is formatted too; text, booleans and a cell without a format
        // are not; a format index past the list shows the number.
        sheet +=
            "<row><c s=\"1\"><f>A1+1</f><v>45323</v></c><c s=\"1\" t=\"s\"><v>0</v></c>"
            "<c s=\"1\" t=\"b\"><v>1</v></c><c><v>45322</v></c><c s=\"99\"><v>45322</v></c>"
            "<c s=\"1\" t=\"n\"><v>45322</v></c></row>";
        // Style 1 is format 14, a date. In order: the formula's result, the shared string "45323"
        // left as text, the boolean, a number without a style, one with style 99, and one typed
        // "n", which is formatted like a number without a type.
        expected += date1904 ? "\n2028-02-02\t45323\tTRUE\t45322\t45322\t2028-02-01"
                             : "\n2024-02-01\t45323\tTRUE\t45322\t45322\t2024-01-31";
        // Every other row runs to the last column.
        std::string padded;
        for (const std::string_view line : split_on(expected, "\n")) {
            // The last row has six cells, so a row with one value needs five tabs after it.
            // Headings get none, and the six-cell row is recognised by the tabs it already has.
            padded += std::string(line) + (line.starts_with("===") || line.find('\t') != line.npos ? "" : "\t\t\t\t\t");
            padded += "\n";
        }
        // The extracted text does not end in a newline, so the one added after the last line is
        // removed.
        padded.pop_back();
        const std::string book = irvo::test::xlsx_package({{"Data", sheet}}, {"45323"}, "", styles, date1904);
        const auto [text, meta] = services::extract_text_from_file("book.xlsx", book);
        EXPECT_EQ(text, padded) << (date1904 ? "1904" : "1900");
    }
}

// What LibreOffice writes for date, time and date-time cells (its own format codes) reads as dates.
TEST(Workbook, DatesThatLibreOfficeWroteReadAsDates) {
    irvo::test::TempFolder folder;
    const fs::path source = folder.path() / "dates.fods";
    // Style D writes day.month.year, T hours and minutes, DT a date with hours and minutes; the
    // cell styles cd, ct and cdt point to them. The fourth cell has no style.
    irvo::test::write_file(
        source,
        R"(<?xml version="1.0" encoding="UTF-8"?>)"
        R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2" )"
        R"(office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:automatic-styles>)"
        R"(<number:date-style style:name="D"><number:day/><number:text>.</number:text><number:month/>)"
        R"(<number:text>.</number:text><number:year number:style="long"/></number:date-style>)"
        R"(<number:time-style style:name="T"><number:hours number:style="long"/><number:text>:</number:text>)"
        R"(<number:minutes number:style="long"/></number:time-style>)"
        R"(<number:date-style style:name="DT"><number:year number:style="long"/><number:text>-</number:text>)"
        R"(<number:month number:style="long"/><number:text>-</number:text><number:day number:style="long"/>)"
        R"(<number:text> </number:text><number:hours number:style="long"/><number:text>:</number:text>)"
        R"(<number:minutes number:style="long"/></number:date-style>)"
        R"(<style:style style:name="cd" style:family="table-cell" style:data-style-name="D"/>)"
        R"(<style:style style:name="ct" style:family="table-cell" style:data-style-name="T"/>)"
        R"(<style:style style:name="cdt" style:family="table-cell" style:data-style-name="DT"/>)"
        R"(</office:automatic-styles><office:body><office:spreadsheet><table:table table:name="Dates"><table:table-row>)"
        R"(<table:table-cell table:style-name="cd" office:value-type="date" office:date-value="2024-01-31"/>)"
        R"(<table:table-cell table:style-name="ct" office:value-type="time" office:time-value="PT09H30M00S"/>)"
        R"(<table:table-cell table:style-name="cdt" office:value-type="date" office:date-value="2024-03-17T09:30:00"/>)"
        R"(<table:table-cell office:value-type="float" office:value="45322"/>)"
        R"(</table:table-row></table:table></office:spreadsheet></office:body></office:document>)");
    const fs::path xlsx = irvo::test::convert_with_libreoffice(source, "xlsx");
    const auto [text, meta] = services::extract_text_from_file(xlsx);
    // The output follows one fixed form, not the cell's own: the day-first date comes out year
    // first, and the times gain seconds that their styles do not show. The unstyled 45322 stays a
    // number although it could be a date.
    EXPECT_EQ(text, "=== Sheet: Dates ===\n2024-01-31\t09:30:00\t2024-03-17 09:30:00\t45322");
}

// A workbook without a styles part, or with one that lists no cell formats, shows every number.
TEST(Workbook, WithoutCellFormatsNumbersStayNumbers) {
    const std::string sheet = R"(<row r="1"><c r="A1" s="0"><v>45322</v></c><c r="B1"><v>0.5</v></c></row>)";
    // Cell A1 names style 0, which does not exist in any of the three variants, so the lookup has
    // to cope with an empty list.
    for (const std::string& styles : {std::string(), std::string("<numFmts/>"), std::string("<cellXfs/>")}) {
        const Workbook workbook = Workbook::from_bytes(irvo::test::xlsx_package({{"S", sheet}}, {}, "", styles));
        EXPECT_EQ(rows_of(workbook), std::vector<std::string>{"S: [0=45322,1=0.5,]"}) << styles;
    }
}

}  // namespace
}  // namespace irvo::docx
