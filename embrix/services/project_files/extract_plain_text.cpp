#include <algorithm>

#include "common/files/files.h"
#include "common/text/text.h"
#include "embrix/services/project_files/extractors.h"
#include "embrix/services/pdf_text/pdf_text.h"
#include "embrix/services/project_files/project_files.h"

namespace irvo::services {

RawText extract_plain_text(const std::filesystem::path& path, std::string_view bytes, bool drop_invalid_utf8) {
    RawText raw;
    FilePrefix prefix;
    if (bytes.empty()) {
        prefix = read_file_prefix(path, MAX_EXTRACTED_TEXT_BYTES);
        bytes = prefix.bytes;
    }
    // A photo, an archive or a program: none of its bytes is taken for text.
    if (!looks_like_text(bytes)) {
        raw.meta["type"] = "binary";
        raw.meta["chars"] = 0;
        raw.meta["note"] = BINARY_NOTE;
        return raw;
    }
    raw.truncated = prefix.truncated || bytes.size() > MAX_EXTRACTED_TEXT_BYTES;
    // UTF-8, or UTF-16 when the file starts with its byte-order mark. A character that the limit
    // cuts is left out whole.
    TextFileDecoder decoder(drop_invalid_utf8 ? BadBytes::ignore : BadBytes::replace);
    raw.text = decoder.feed(bytes.substr(0, MAX_EXTRACTED_TEXT_BYTES));
    if (!raw.truncated) raw.text += decoder.finish();
    if (raw.text.size() > MAX_EXTRACTED_TEXT_BYTES) {
        raw.truncated = true;  // bytes that are not UTF-8 grew into replacement characters, or UTF-16 into UTF-8
    }
    raw.text.resize(utf8_prefix_within(raw.text, MAX_EXTRACTED_TEXT_BYTES).size());
    raw.meta["type"] = "text";
    raw.meta["chars"] = cp_length(raw.text);
    raw.meta["lines"] = std::count(raw.text.begin(), raw.text.end(), '\n') + 1;
    return raw;
}

}  // namespace irvo::services
