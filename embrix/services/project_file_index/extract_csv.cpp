#include "common/files/files.h"
#include "common/text/code_points.h"
#include "common/text/text_file_decoder.h"
#include "embrix/services/project_file_index/csv_rows.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {

RawText extract_csv(const std::filesystem::path& path, std::string_view bytes, const FileTextOptions&) {
    // Decoded and parsed block by block: memory holds one block and the text kept, whatever the
    // size of the input.
    constexpr std::size_t kBlock = 1 << 20;
    CsvRows rows(kMaxExtractedTextBytes);
    TextFileDecoder decoder;  // UTF-8, or UTF-16 when the file starts with its byte-order mark
    const auto feed = [&](std::string_view block) { rows.feed(decoder.feed(block)); };
    if (!bytes.empty()) {
        for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
            feed(bytes.substr(at, kBlock));
        }
    } else {
        RegularFileReader file(path);
        std::string block(kBlock, '\0');
        for (std::size_t got = file.read(block.data(), block.size()); got > 0;
             got = file.read(block.data(), block.size())) {
            feed(std::string_view(block).substr(0, got));
        }
    }
    rows.feed(decoder.finish());
    rows.finish();
    RawText raw;
    raw.text = rows.take_text();
    raw.meta["type"] = "csv";
    raw.meta["rows"] = rows.kept_rows();
    raw.truncated = rows.truncated();
    raw.meta["chars"] = cp_length(raw.text);
    return raw;
}

}  // namespace irvo::services
