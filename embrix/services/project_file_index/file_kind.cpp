#include <algorithm>
#include <array>

#include "embrix/services/project_file_index/extractors.h"

namespace irvo::services {
namespace {

constexpr std::array<std::string_view, 1> kPdfExtensions = {".pdf"};
constexpr std::array<std::string_view, 1> kDocxExtensions = {".docx"};
constexpr std::array<std::string_view, 2> kWorkbookExtensions = {".xlsx", ".xls"};
constexpr std::array<std::string_view, 1> kCsvExtensions = {".csv"};

// Every kind with a reader of its own. Audio and video give no text and a PDF goes to its reader,
// except under documents_only, where both are read as text; the kinds marked as documents go to
// their readers always.
constexpr std::array kFileKinds = {
    FileKind{kMediaFileExtensions, extract_media, false},
    FileKind{kPdfExtensions, extract_pdf, false},
    FileKind{kDocxExtensions, extract_docx, true},
    FileKind{kWorkbookExtensions, extract_workbook, true},
    FileKind{kCsvExtensions, extract_csv, true},
};

}  // namespace

const FileKind* file_kind(std::string_view extension) {
    for (const FileKind& kind : kFileKinds) {
        if (std::ranges::find(kind.extensions, extension) != kind.extensions.end()) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace irvo::services
