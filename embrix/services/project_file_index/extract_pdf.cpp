#include <algorithm>
#include <optional>

#include "common/files/files.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

RawText extract_pdf(const std::filesystem::path& path, std::string_view bytes) {
    std::optional<SuffixedTempFile> copy;
    if (!bytes.empty()) {
        copy.emplace(bytes, ".pdf", "irvo-extract-");
    }
    RawText raw;
    // One byte more than is kept tells whether the limit cut the text.
    PdfTextLayerLimits limits;
    limits.max_text_bytes = kMaxExtractedTextBytes + 1;
    raw.text = pdf_text_layer(copy ? copy->path() : path, limits);
    if (raw.text.size() > kMaxExtractedTextBytes) {
        raw.truncated = true;
        raw.text.resize(utf8_prefix_within(raw.text, kMaxExtractedTextBytes).size());
    }
    raw.meta["type"] = "pdf";
    raw.meta["pages"] = std::count(raw.text.begin(), raw.text.end(), '\f') + 1;
    raw.meta["chars"] = cp_length(raw.text);
    if (trim(sanitize_text(raw.text)).empty()) {
        raw.meta["note"] = kPdfNoTextNote;
    }
    return raw;
}

}  // namespace irvo::services
