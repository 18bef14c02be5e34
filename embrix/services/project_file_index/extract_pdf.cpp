#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/files/files.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

RawText extract_pdf(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions& options) {
    std::optional<SuffixedTempFile> copy;
    if (!bytes.empty()) {
        copy.emplace(bytes, ".pdf", "irvo-extract-");
    }
    const std::filesystem::path& pdf = copy ? copy->path() : path;
    const PdfReading& reading = options.pdf;
    RawText raw;
    std::optional<std::ptrdiff_t> pages;
    if (reading.text_layer) {
        // The caller's text layer, judged and perhaps replaced by OCR. Whether the layer could be
        // read at all tells a PDF without text (a scan, or pages of images) from one that is
        // damaged or no PDF.
        bool layer_read = false;
        const PdfTextFn watched_layer = [&](const std::filesystem::path& file) {
            std::string layer = reading.text_layer(file);
            layer_read = true;
            pages = std::count(layer.begin(), layer.end(), '\f') + 1;
            return layer;
        };
        auto [text, record] = extract_pdf_text(pdf, reading.mode, watched_layer);
        if (!reading.log_as.empty()) {
            log_line("[PDF INGEST] " + reading.log_as + " " + py_repr(record));
        }
        if (!layer_read && trim(text).empty()) {
            throw PdfLayerUnreadable();
        }
        raw.text = std::move(text);
        raw.cleaned = true;
    } else {
        // One byte more than is kept tells whether the limit cut the text.
        PdfTextLayerLimits limits;
        limits.max_text_bytes = kMaxExtractedTextBytes + 1;
        raw.text = pdf_text_layer(pdf, limits);
    }
    if (raw.text.size() > kMaxExtractedTextBytes) {
        raw.truncated = true;
        raw.text.resize(utf8_prefix_within(raw.text, kMaxExtractedTextBytes).size());
    }
    if (!raw.cleaned) {
        pages = std::count(raw.text.begin(), raw.text.end(), '\f') + 1;
    }
    raw.meta["type"] = "pdf";
    if (pages) {
        raw.meta["pages"] = *pages;  // as the layer tells, by the form feeds between its pages
    }
    raw.meta["chars"] = cp_length(raw.text);
    if (trim(raw.cleaned ? raw.text : sanitize_text(raw.text)).empty()) {
        raw.meta["note"] = kPdfNoTextNote;
    }
    return raw;
}

}  // namespace irvo::services
