#include "common/files/files.h"
#include "common/text/text.h"
#include "embrix/services/project_files/csv_rows.h"
#include "embrix/services/project_files/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"

namespace irvo::services {
namespace {

// Where a block stops being decodable on its own: the start of a last UTF-8 sequence that the
// block's end cuts short (its rest is in the next block).
std::size_t complete_prefix(std::string_view block) {
    for (std::size_t back = 1; back <= 3 && back <= block.size(); ++back) {
        const auto byte = static_cast<unsigned char>(block[block.size() - back]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // a continuation byte: look further back for its lead
        }
        const std::size_t wanted = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return wanted > back ? block.size() - back : block.size();
    }
    return block.size();
}

}  // namespace

RawText extract_csv(const std::filesystem::path& path, std::string_view bytes) {
    // Decoded and parsed block by block: memory holds one block and the text kept, whatever the
    // size of the input.
    constexpr std::size_t kBlock = 1 << 20;
    CsvRows rows(MAX_EXTRACTED_TEXT_BYTES);
    std::string carried;  // the start of a character cut by the previous block
    const auto feed = [&](std::string_view block) {
        carried.append(block);
        const std::size_t complete = complete_prefix(carried);
        rows.feed(decode_utf8_replace(std::string_view(carried).substr(0, complete)));
        carried.erase(0, complete);
    };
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
    rows.feed(decode_utf8_replace(carried));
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
