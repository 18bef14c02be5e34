#include <algorithm>

#include "common/text/append_without_controls.h"
#include "common/text/code_points.h"
#include "common/text/text_file_decoder.h"

namespace irvo {
namespace {

// The bytes are decoded a block at a time into a buffer that stays in the cache, and each block's
// text is counted and cleaned from there: the body is read once, and no copy of its whole text is
// made beside the one answered.
constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

DecodedTextFile decode_text_file_within(std::string_view bytes, std::size_t max_bytes, bool bytes_cut, BadBytes bad,
                                        bool drop_controls) {
    DecodedTextFile file;
    file.cut = bytes_cut || bytes.size() > max_bytes;
    const std::string_view taken = bytes.substr(0, max_bytes);
    file.text.reserve(taken.size());
    TextFileDecoder decoder(bad);
    std::string piece;
    std::size_t decoded = 0;  // bytes of text before the cleaning
    bool full = false;
    // The decoder answers whole characters only, so each piece is cut as the whole text would be.
    const auto take = [&](std::string_view text) {
        if (decoded + text.size() > max_bytes) {
            text = utf8_prefix_within(text, max_bytes - decoded);
            file.cut = true;
            full = true;
        }
        decoded += text.size();
        file.chars += cp_length(text);
        file.line_feeds += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        if (drop_controls) {
            append_without_controls(file.text, text);
        } else {
            file.text.append(text);
        }
    };
    for (std::size_t at = 0; at < taken.size() && !full; at += kBlock) {
        piece.clear();
        decoder.feed(taken.substr(at, kBlock), piece);
        take(piece);
    }
    if (!file.cut) {
        piece.clear();
        decoder.finish(piece);
        take(piece);
    }
    return file;
}

}  // namespace irvo
