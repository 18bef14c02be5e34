#pragma once

// Text files: the byte-order mark chooses the encoding.
//
// Every road that reads a file's bytes as text decodes them here, so that a file written by a
// tool that marks its encoding (Windows Notepad writes UTF-16 with a byte-order mark) reads the
// same on each of them.
//
// The marks themselves, and what a write keeps of them: common/text/byte_order_mark.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace irvo {

// Whether bytes read as text make sense: their first 64 KiB hold no NUL byte and at most one
// byte in ten outside well-formed UTF-8; for a file with a UTF-16 byte-order mark, its text
// (TextFileDecoder) holds no U+0000 and at most one character in ten is U+FFFD. Archives, media
// and other binary files fail it.
bool looks_like_text(std::string_view bytes);

// What decoding does with bytes that are not text in their encoding: invalid UTF-8 becomes
// U+FFFD (as decode_utf8_replace) or is dropped (as decode_utf8_ignore). In UTF-16 a surrogate
// without its partner, and an odd last byte, become U+FFFD either way.
enum class BadBytes { replace, ignore };

// Decodes the bytes of a text file as they arrive in blocks. The first bytes choose the
// encoding: FF FE is UTF-16 little-endian, FE FF UTF-16 big-endian, EF BB BF UTF-8; without a
// byte-order mark the file is UTF-8. The mark is not part of the text. The answered text is
// always well-formed UTF-8, except that U+0000 is kept (it tells a binary file apart).
class TextFileDecoder {
public:
    explicit TextFileDecoder(BadBytes bad = BadBytes::replace) : bad_(bad) {}

    // The text of the bytes fed so far that is complete: a character that the block's end cuts
    // waits for the next block (so does the start of a file until its mark can be told).
    std::string feed(std::string_view block);
    // The same appended to `out`, which a caller decoding many blocks keeps for each of them.
    void feed(std::string_view block, std::string& out);
    // The text of what is left at the end of the file: a cut character counts as bad bytes.
    std::string finish();
    void finish(std::string& out);
    // Whether the file was read as UTF-16 (known once the first two bytes have come).
    bool is_utf16() const { return encoding_ == Encoding::utf16le || encoding_ == Encoding::utf16be; }

private:
    enum class Encoding { unknown, utf8, utf16le, utf16be };

    // Chooses the encoding from the first bytes held in carried_ and drops the mark; false while
    // they cannot tell yet (and `at_end` is false).
    bool choose_encoding(bool at_end);
    // Decodes the complete part of carried_ + block into `out`; keeps the rest in carried_.
    void decode(std::string_view block, std::string& out);
    void decode_utf16(std::string_view bytes, std::string& out);

    BadBytes bad_;
    Encoding encoding_ = Encoding::unknown;
    std::string carried_;           // bytes waiting for the rest of their character
    std::optional<char16_t> high_;  // a high surrogate waiting for its low partner
};

// The whole text of a text file's bytes (TextFileDecoder). Bytes that are UTF-8 without a mark
// and valid come back unchanged, without a copy.
std::string decode_text_file(std::string bytes, BadBytes bad = BadBytes::replace);

// A text file's text read in one pass over its bytes: decoded as TextFileDecoder does (bad bytes
// as `bad` says), cut to at most `max_bytes` of text (a character that the limit cuts is left out
// whole) and, with `drop_controls`, cleaned of control characters (append_without_controls).
// `chars` and `line_feeds` count the cut text before the cleaning.
struct DecodedTextFile {
    std::string text;
    std::size_t chars = 0;
    std::size_t line_feeds = 0;
    // The text was cut: the bytes were more than `max_bytes`, their text grew beyond it (bytes that
    // are not UTF-8 became U+FFFD, UTF-16 became UTF-8), or `bytes_cut` said they are only the
    // start of the file. The end of a cut file is not decoded (a character it cuts is left out).
    bool cut = false;
};
DecodedTextFile decode_text_file_within(std::string_view bytes, std::size_t max_bytes, bool bytes_cut, BadBytes bad,
                                        bool drop_controls);

}  // namespace irvo
