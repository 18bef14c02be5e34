#pragma once

// Text files' byte-order marks: the mark a file's bytes start with and the mark a write keeps.
//
// The mark is the file's encoding, never its text: no text that a read shows starts with it, and
// every write of a file keeps the mark the file had, whatever lines it changes (kept_mark and
// join_marked_text; split_marked_text for an edit that reads the file's bytes itself).

#include <stdexcept>
#include <string>
#include <string_view>

namespace irvo {

// The encodings a byte-order mark names.
enum class MarkedEncoding { none, utf8, utf16le, utf16be };

// The byte-order mark at the start of a file's bytes: EF BB BF (UTF-8), FF FE (UTF-16
// little-endian) or FE FF (UTF-16 big-endian); `bytes` is "" when there is none.
struct ByteOrderMark {
    MarkedEncoding encoding = MarkedEncoding::none;
    std::string_view bytes;
};
ByteOrderMark byte_order_mark(std::string_view bytes);

// Whether the first bytes of a file are the start of a mark, or all of one: a reader given fewer
// bytes than that waits for more before it can tell the encoding.
bool is_byte_order_mark_prefix(std::string_view bytes);

// Refuses a write that would have to change the encoding of a file whose mark names UTF-16:
// "<name> is a UTF-16 file: UTF-16 and UTF-32 files are not written in part, only replaced whole".
class UnwrittenEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a write changes of a file: a part of it (a range of lines, an anchor), built on the text it
// had, or the whole of it, replaced by new text.
enum class WriteScope { part, whole };

// The mark a write keeps of the file whose bytes start with `start` (its first three bytes are
// enough): the UTF-8 mark, or "" for a file without one. Writes write UTF-8, so a UTF-16 file
// cannot keep its encoding: a write of a part of it throws UnwrittenEncodingError naming `name`,
// and a whole replacement writes its new text as UTF-8 without a mark.
std::string_view kept_mark(std::string_view start, WriteScope scope, std::string_view name);

// A file's bytes taken apart for an edit that writes it back: the mark it keeps (kept_mark for a
// part) and its text after the mark, strict UTF-8. Throws UnwrittenEncodingError for a UTF-16 file
// and Utf8Error for bytes that are not UTF-8.
struct MarkedText {
    std::string_view mark;
    std::string text;
};
MarkedText split_marked_text(std::string_view bytes, std::string_view name);

// The bytes that write `text` (UTF-8) into a file that keeps `mark`: the mark and the text after a
// U+FEFF of its own, so that the file gets one mark. Without a mark, the text as it stands (one
// that starts with U+FEFF gives the file a mark).
std::string join_marked_text(std::string_view mark, std::string_view text);

// The text a read shows of UTF-8 bytes: the bytes after their mark.
std::string_view text_after_mark(std::string_view bytes);

}  // namespace irvo
