/*
 * Recognises the byte-order mark at the front of a file's bytes and settles what a write does with
 * it. kept_mark turns the detected encoding into the mark to keep, an empty view or an exception.
 * An edit takes the bytes apart with split_marked_text, changes the text and puts both back
 * together with join_marked_text. The marks handed out are views of static constants, so they stay
 * valid after the file's bytes are gone.
 */
#include "common/text/byte_order_mark.h"
#include "common/text/utf8_decode.h"

namespace irvo {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

}  // namespace

ByteOrderMark byte_order_mark(std::string_view bytes) {
    if (bytes.starts_with(kUtf8Mark)) return {MarkedEncoding::utf8, kUtf8Mark};
    if (bytes.starts_with(kUtf16LeMark)) return {MarkedEncoding::utf16le, kUtf16LeMark};
    if (bytes.starts_with(kUtf16BeMark)) return {MarkedEncoding::utf16be, kUtf16BeMark};
    return {};
}

// Asks whether a mark starts with the bytes, not the reverse, so empty input gives true and four
// or more bytes give false.
bool is_byte_order_mark_prefix(std::string_view bytes) {
    return kUtf8Mark.starts_with(bytes) || kUtf16LeMark.starts_with(bytes) || kUtf16BeMark.starts_with(bytes);
}

std::string_view kept_mark(std::string_view start, WriteScope scope, std::string_view name) {
    const ByteOrderMark mark = byte_order_mark(start);
    switch (mark.encoding) {
        case MarkedEncoding::utf8:
            return mark.bytes;
        case MarkedEncoding::utf16le:
        case MarkedEncoding::utf16be:
            if (scope == WriteScope::whole) return {};
            throw UnwrittenEncodingError(std::string(name) +
                                         " is a UTF-16 file: UTF-16 and UTF-32 files are not written in part, only "
                                         "replaced whole");
        case MarkedEncoding::none:
            break;
    }
    return {};
}

MarkedText split_marked_text(std::string_view bytes, std::string_view name) {
    // Runs before the decoding, so that a UTF-16 file gets its own error and not a UTF-8 failure.
    const std::string_view mark = kept_mark(bytes, WriteScope::part, name);
    // Decoded with its mark, so that a failure names the byte's position in the file.
    std::string text = decode_utf8_strict(bytes);
    // UTF-16 has thrown by now, so this removes the three bytes of the UTF-8 mark or nothing.
    text.erase(0, mark.size());
    return {mark, std::move(text)};
}

std::string join_marked_text(std::string_view mark, std::string_view text) {
    if (mark.empty()) return std::string(text);
    std::string bytes(mark);
    bytes += text_after_mark(text);
    return bytes;
}

std::string_view text_after_mark(std::string_view bytes) {
    return bytes.starts_with(kUtf8Mark) ? bytes.substr(kUtf8Mark.size()) : bytes;
}

}  // namespace irvo
