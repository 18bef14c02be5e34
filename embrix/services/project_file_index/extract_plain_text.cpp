#include <utility>

#include "common/files/files.h"
#include "common/text/text_file_decoder.h"
#include "embrix/services/project_file_index/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

RawText extract_plain_text(const std::filesystem::path& path, std::string_view bytes, bool drop_invalid_utf8,
                           bool clean) {
    RawText raw;
    FilePrefix prefix;
    if (bytes.empty()) {
        prefix = read_file_prefix(path, kMaxExtractedTextBytes);
        bytes = prefix.bytes;
    }
    // A photo, an archive or a program: none of its bytes is taken for text.
    if (!looks_like_text(bytes)) {
        raw.meta["type"] = "binary";
        raw.meta["chars"] = 0;
        raw.meta["note"] = kBinaryNote;
        return raw;
    }
    // UTF-8, or UTF-16 when the file starts with its byte-order mark. A character that the limit
    // cuts is left out whole; so is one that a cut file's end cuts.
    DecodedTextFile decoded = decode_text_file_within(bytes, kMaxExtractedTextBytes, prefix.truncated,
                                                      drop_invalid_utf8 ? BadBytes::ignore : BadBytes::replace, clean);
    raw.text = std::move(decoded.text);
    raw.truncated = decoded.cut;
    raw.cleaned = clean;
    raw.meta["type"] = "text";
    raw.meta["chars"] = decoded.chars;
    raw.meta["lines"] = decoded.line_feeds + 1;
    return raw;
}

}  // namespace irvo::services
