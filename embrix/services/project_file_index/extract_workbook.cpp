#include <algorithm>

#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"
#include "embrix/services/docx/docx.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {
namespace {

// One written row: its values from column A to its last value, joined by tabs, and the column
// after that last value.
struct SheetRow {
    std::string text;
    std::uint32_t end_column = 0;
};

// The row's text: the values from column A to the row's last value, an absent or empty cell as
// empty text, joined by tabs; at most `room` bytes.
SheetRow row_text(const std::vector<docx::WorkbookCell>& cells, std::size_t room) {
    std::size_t last = cells.size();
    while (last > 0 && cells[last - 1].value.empty()) {
        --last;
    }
    SheetRow row;
    std::uint32_t next = 0;  // the column of the next field
    for (std::size_t i = 0; i < last && row.text.size() < room; ++i) {
        const docx::WorkbookCell& cell = cells[i];
        const std::uint32_t column = std::max(cell.column, next);
        // A separator after the previous field, and an empty field for each column left out.
        const std::size_t tabs = i == 0 ? column : column - next + 1;
        row.text.append(std::min(tabs, room - row.text.size()), '\t');
        row.text += cell.value;
        next = column + 1;
    }
    row.end_column = next;
    return row;
}

bool has_value(const std::vector<docx::WorkbookCell>& cells) {
    for (const docx::WorkbookCell& cell : cells) {
        if (!trim(cell.value).empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

RawText extract_workbook(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions&) {
    const docx::Workbook workbook =
        bytes.empty() ? docx::Workbook::open(path) : docx::Workbook::from_bytes(std::string(bytes));
    RawText raw;
    Json sheets = Json::array();
    for (std::size_t index = 0; index < workbook.sheet_names().size(); ++index) {
        const std::string name = decode_utf8_replace(workbook.sheet_names()[index]);
        sheets.push_back(name);
        if (raw.text.size() >= kMaxExtractedTextBytes) {
            raw.truncated = true;
            continue;  // the sheet is still listed
        }
        if (!raw.text.empty()) {
            raw.text += '\n';
        }
        raw.text += "=== Sheet: " + name + " ===";

        // Every row ends at the sheet's last used column, so the rows are gathered first: their
        // empty cells up to that column are written as empty fields.
        std::vector<SheetRow> rows;
        std::size_t gathered = raw.text.size();
        std::uint32_t sheet_end = 0;
        workbook.read_sheet(index, [&](const std::vector<docx::WorkbookCell>& cells) {
            // A value uses its column even in a row that is not written (one of blanks only).
            for (const docx::WorkbookCell& cell : cells) {
                if (!cell.value.empty()) sheet_end = std::max(sheet_end, cell.column + 1);
            }
            if (!has_value(cells)) return true;
            if (gathered >= kMaxExtractedTextBytes) {
                raw.truncated = true;
                return false;
            }
            const std::size_t room = kMaxExtractedTextBytes - gathered;
            rows.push_back(row_text(cells, room));
            if (rows.back().text.size() >= room) raw.truncated = true;
            gathered += rows.back().text.size() + 1;
            sheet_end = std::max(sheet_end, rows.back().end_column);
            return true;
        });
        for (const SheetRow& row : rows) {
            if (raw.text.size() >= kMaxExtractedTextBytes) {
                raw.truncated = true;
                break;
            }
            raw.text += '\n';
            raw.text += row.text;
            const std::size_t padding = sheet_end > row.end_column ? sheet_end - row.end_column : 0;
            raw.text.append(std::min<std::size_t>(
                                padding, kMaxExtractedTextBytes - std::min(raw.text.size(), kMaxExtractedTextBytes)),
                            '\t');
        }
    }
    if (raw.text.size() > kMaxExtractedTextBytes) {
        raw.truncated = true;
    }
    raw.text = decode_utf8_replace(utf8_prefix_within(raw.text, kMaxExtractedTextBytes));
    raw.meta["type"] = "xlsx";
    raw.meta["sheets"] = std::move(sheets);
    raw.meta["chars"] = cp_length(raw.text);
    return raw;
}

}  // namespace irvo::services
