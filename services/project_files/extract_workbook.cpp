#include <algorithm>

#include "common/text/text.h"
#include "services/project_files/extractors.h"
#include "services/services.h"

namespace irvo::services {
namespace {

// Appends one row: the values from column A to the row's last value, an absent or empty cell as
// empty text, joined by tabs. Trailing empty cells are not written.
void append_row(std::string& text, const std::vector<docx::WorkbookCell>& cells) {
    std::size_t last = cells.size();
    while (last > 0 && cells[last - 1].value.empty()) {
        --last;
    }
    text += '\n';
    std::uint32_t next = 0;  // the column of the next field
    for (std::size_t i = 0; i < last && text.size() < MAX_EXTRACTED_TEXT_BYTES; ++i) {
        const docx::WorkbookCell& cell = cells[i];
        const std::uint32_t column = std::max(cell.column, next);
        // A separator after the previous field, and an empty field for each column left out.
        const std::size_t tabs = i == 0 ? column : column - next + 1;
        text.append(std::min(tabs, MAX_EXTRACTED_TEXT_BYTES - text.size()), '\t');
        text += cell.value;
        next = column + 1;
    }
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

RawText extract_workbook(const std::filesystem::path& path, std::string_view bytes) {
    const docx::Workbook workbook =
        bytes.empty() ? docx::Workbook::open(path) : docx::Workbook::from_bytes(std::string(bytes));
    RawText raw;
    Json sheets = Json::array();
    for (std::size_t index = 0; index < workbook.sheet_names().size(); ++index) {
        const std::string name = decode_utf8_replace(workbook.sheet_names()[index]);
        sheets.push_back(name);
        if (raw.text.size() >= MAX_EXTRACTED_TEXT_BYTES) {
            continue;  // the sheet is still listed
        }
        if (!raw.text.empty()) {
            raw.text += '\n';
        }
        raw.text += "=== Sheet: " + name + " ===";
        workbook.read_sheet(index, [&](const std::vector<docx::WorkbookCell>& cells) {
            if (has_value(cells)) {
                append_row(raw.text, cells);
            }
            return raw.text.size() < MAX_EXTRACTED_TEXT_BYTES;
        });
    }
    raw.text = decode_utf8_replace(utf8_prefix_within(raw.text, MAX_EXTRACTED_TEXT_BYTES));
    raw.meta["type"] = "xlsx";
    raw.meta["sheets"] = std::move(sheets);
    raw.meta["chars"] = cp_length(raw.text);
    return raw;
}

}  // namespace irvo::services
