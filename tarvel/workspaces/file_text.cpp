#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/text_file_decoder.h"

namespace irvo::workspaces {

std::string decode_file_text(std::string bytes) {
    // Most files need neither step: each is a scan, and a copy only when it changes something.
    bytes = decode_text_file(std::move(bytes));
    if (bytes.find('\r') != std::string::npos) bytes = universal_newlines(bytes);
    return bytes;
}

std::vector<std::string_view> text_lines(std::string_view text) {
    if (text.empty()) return {};
    std::vector<std::string_view> lines = split_on(text, "\n");
    if (text.ends_with('\n')) lines.pop_back();
    return lines;
}

}  // namespace irvo::workspaces
