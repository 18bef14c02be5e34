#pragma once

// Unicode text rules shared by every area: code-point lengths and cuts, white space, line
// breaks, case mapping, character classes, UTF-8 decoding, integer parsing, the text forms of
// numbers and booleans in log lines, and ISO / English time stamps.
//
// All texts are UTF-8 in std::string / std::string_view. Functions that walk code points never
// cut inside a UTF-8 sequence; a byte that does not start a valid sequence counts as one unit
// (so malformed input never crashes, it is simply kept byte by byte).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irvo {

// ---------------------------------------------------------------------------------------------
// Code points

// Number of code points (characters) in the text.
std::size_t cp_length(std::string_view text);

// text[start:stop] with Python slice rules over code points: negative bounds count from the
// end, out-of-range bounds clamp, stop absent means "to the end", start >= stop gives "".
std::string cp_slice(std::string_view text, std::ptrdiff_t start, std::optional<std::ptrdiff_t> stop = std::nullopt);

// The first n code points (text[:n]); the whole text when it is shorter.
std::string cp_prefix(std::string_view text, std::size_t n);

// The end of the run of ASCII bytes that starts at byte offset `pos` (`pos` itself when that byte
// is not ASCII), read eight bytes at a time.
std::size_t ascii_run_end(std::string_view text, std::size_t pos) noexcept;

// Byte offset of the code point with index `cp_index` (clamped to the text's end).
std::size_t cp_byte_offset(std::string_view text, std::size_t cp_index);

// The text cut into consecutive pieces of `size` code points (the last one shorter), never inside
// a character; none for an empty text.
std::vector<std::string> cp_chunks(std::string_view text, std::size_t size);

// Length in bytes of the well-formed UTF-8 sequence that starts at byte offset `pos`, or 0
// when the bytes there are malformed (or pos is at the end).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) noexcept;

// Decodes one code point at byte offset `pos` and advances `pos` past it. A malformed byte
// yields U+FFFD and advances by one. Precondition: pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence (the character that the limit cuts is left out whole).
std::string_view utf8_prefix_within(std::string_view text, std::size_t max_bytes);

// Whether bytes read as text make sense: their first 64 KiB hold no NUL byte and at most one
// byte in ten outside well-formed UTF-8; for a file with a UTF-16 byte-order mark, its text
// (TextFileDecoder) holds no U+0000 and at most one character in ten is U+FFFD. Archives, media
// and other binary files fail it.
bool looks_like_text(std::string_view bytes);

// Appends the UTF-8 form of `cp` (a lone surrogate or a value above U+10FFFF becomes U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Whole-text conversions. to_u32 turns each malformed byte into U+FFFD.
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);

// ---------------------------------------------------------------------------------------------
// White space and trimming

// True for exactly U+0009..U+000D, U+001C..U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000 (Python's str.isspace()).
bool is_space(char32_t cp);

// True when the text is non-empty and every character is white space (str.isspace()).
bool is_space(std::string_view text);

// strip() / lstrip() / rstrip(): remove white space (is_space) at the ends.
std::string trim(std::string_view text);
// The same without a copy: the part of `text` that trim() keeps.
std::string_view trim_view(std::string_view text);
std::string ltrim(std::string_view text);
std::string rtrim(std::string_view text);

// strip(chars) / lstrip(chars) / rstrip(chars): remove any of the code points in `chars`.
std::string trim_chars(std::string_view text, std::string_view chars);
std::string ltrim_chars(std::string_view text, std::string_view chars);
std::string rtrim_chars(std::string_view text, std::string_view chars);

// str.split() without arguments: the maximal runs of non-white-space characters.
std::vector<std::string> split_whitespace(std::string_view text);
// split_whitespace's words in order, without building the list, until `visit` answers false.
void for_each_word(std::string_view text, const std::function<bool(std::string_view)>& visit);

// str.split(separator): every piece between separators, empty ones included (views into `text`).
// `separator` must not be empty.
std::vector<std::string_view> split_on(std::string_view text, std::string_view separator);

// separator.join(pieces).
std::string join(const std::vector<std::string>& pieces, std::string_view separator);

// ---------------------------------------------------------------------------------------------
// Lines

// str.splitlines(keepends): splits at every line boundary (\n, \r, \r\n, \v, \f, \x1c, \x1d,
// \x1e, \x85, U+2028, U+2029); "" gives no lines, a final line break does not start an empty last
// line.
std::vector<std::string> splitlines(std::string_view text, bool keepends = false);

// Universal newlines: every "\r\n" and then every remaining "\r" becomes "\n".
std::string universal_newlines(std::string_view text);

// A text on one line (a failure's text, a name from outside in a log line or a prompt's header):
// each run of line breaks (every break of splitlines: "\n", "\r", "\v", "\f", U+001C to
// U+001E, U+0085, U+2028, U+2029) with the blanks and tabs after it becomes one space, every other
// control character (C0 and C1, tab and DEL included) becomes a space, trailing blanks are dropped.
std::string one_line(std::string_view text);

// one_line's text in pieces, in order, without building it: each run of bytes kept as they are,
// and " " for each break run or control character (the trailing blanks are not dropped here).
void for_each_one_line_piece(std::string_view text, const std::function<void(std::string_view)>& piece);

// ---------------------------------------------------------------------------------------------
// Case and character classes (ICU, locale-independent)

// Full Unicode case mappings as str.lower() / str.upper(): "ß" upper is "SS", "İ" lower is
// "i̇" (i + U+0307), final sigma handled. Malformed bytes are kept as they are.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// to_lower(text) a piece at a time, for a search of ASCII phrases in a large text without its
// whole lower-case copy: `visit` gets each piece (until it answers false), which begins with the
// last `overlap` bytes of the piece before, so a phrase of up to overlap + 1 bytes found in the
// whole lower-cased text is found whole in one piece. Pieces are cut before an ASCII byte, so
// their ASCII bytes are the whole text's; only a sigma at a cut may take the other lower-case
// form.
void for_each_lowered_piece(std::string_view text, std::size_t overlap,
                            const std::function<bool(std::string_view)>& visit);

// str.title(): a cased character that follows an uncased one (or begins the text) takes its
// title-case form, every other cased character its lower-case form.
std::string title_case(std::string_view text);

// Per character, as Python's str methods: is_decimal = category Nd; is_digit = Unicode
// Numeric_Type Decimal or Digit (e.g. "²"); is_numeric = any numeric type (e.g. "½", "五");
// is_alpha = category L*; is_alnum = alpha, decimal, digit or numeric.
bool is_decimal(char32_t cp);
bool is_digit(char32_t cp);
bool is_numeric(char32_t cp);
bool is_alpha(char32_t cp);
bool is_alnum(char32_t cp);
// Categories Mn and Mc: the accents and vowel signs that belong to the letter before them.
bool is_combining_mark(char32_t cp);

// Whole-text versions: true when the text is non-empty and every character passes.
bool is_decimal(std::string_view text);
bool is_digit(std::string_view text);
bool is_alpha(std::string_view text);
bool is_alnum(std::string_view text);

// The value of an ASCII hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"): 0 to 15; -1 for any other
// character.
int hex_value(char c) noexcept;

// ---------------------------------------------------------------------------------------------
// UTF-8 decoding of bytes from outside (files, child programs, request bodies)

// Thrown by decode_utf8_strict; `offset` is the byte offset of the first invalid sequence.
class Utf8Error : public std::runtime_error {
public:
    Utf8Error(const std::string& message, std::size_t offset);
    std::size_t offset() const noexcept { return offset_; }

private:
    std::size_t offset_;
};

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, max U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Byte offset of the first invalid sequence, or npos when the bytes are valid.
std::size_t find_invalid_utf8(std::string_view bytes);

// bytes.decode("utf-8"): returns the bytes unchanged when valid, else throws Utf8Error
// ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte").
std::string decode_utf8_strict(std::string_view bytes);

// bytes.decode("utf-8", errors="replace"): each maximal invalid subpart becomes U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);

// bytes.decode("utf-8", errors="ignore"): invalid bytes are dropped.
std::string decode_utf8_ignore(std::string_view bytes);

// The text itself when it is well-formed UTF-8; otherwise its repaired copy, each maximal
// invalid sequence replaced by U+FFFD, kept in `storage` (which must outlive the view). For
// regular expressions, which only run over well-formed UTF-8.
std::string_view valid_utf8_view(std::string_view text, std::string& storage);

// ---------------------------------------------------------------------------------------------
// Text files: the byte-order mark chooses the encoding
//
// Every road that reads a file's bytes as text decodes them here, so that a file written by a
// tool that marks its encoding (Windows Notepad writes UTF-16 with a byte-order mark) reads the
// same on each of them.
//
// The mark is the file's encoding, never its text: no text that a read shows starts with it, and
// every write of a file keeps the mark the file had, whatever lines it changes (kept_mark and
// join_marked_text; split_marked_text for an edit that reads the file's bytes itself).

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

// Appends `text` without NUL and every other character below U+0020 except line feed and tab
// (carriage return and form feed go too). In UTF-8 these are single bytes, never part of a
// longer sequence.
void append_without_controls(std::string& out, std::string_view text);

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

// ---------------------------------------------------------------------------------------------
// Integers

// int(text): optional surrounding white space, optional "+"/"-", then decimal digits of any
// script (category Nd), with single underscores allowed between digits. Throws
// std::invalid_argument ("invalid literal for int() with base 10: '<text>'") otherwise and
// std::out_of_range when the value does not fit in 64 bits.
std::int64_t parse_int(std::string_view text);

// parse_int without exceptions: nullopt for text that parse_int refuses.
std::optional<std::int64_t> try_parse_int(std::string_view text) noexcept;

// ---------------------------------------------------------------------------------------------
// Text forms for log lines (Python's str() of the value)

// repr(float): shortest round-trip digits, "1.0" for whole values, exponent form outside
// 1e-4 <= |x| < 1e16 ("1e+16", "1.5e-05"), "nan", "inf", "-inf", "-0.0".
std::string float_repr(double value);

// "True" / "False".
std::string_view bool_text(bool value) noexcept;

// "None".
inline constexpr std::string_view kNoneText = "None";

// repr(str): quoted with ' (or " when the text holds ' and no "), backslash escapes for
// \\, \t, \n, \r, the quote and non-printable characters (\xNN, \uNNNN, \UNNNNNNNN);
// printable non-ASCII stays as it is.
std::string py_repr_text(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Time stamps

// Calendar parts of a time point in the process's local zone / in UTC.
std::tm local_tm(std::chrono::system_clock::time_point tp);
std::tm utc_tm(std::chrono::system_clock::time_point tp);

// "YYYY-MM-DDTHH:MM:SS" followed by ".ffffff" (microseconds) only when they are not zero;
// no zone offset. iso_local uses local time, iso_utc UTC.
std::string iso_local(std::chrono::system_clock::time_point tp);
std::string iso_utc(std::chrono::system_clock::time_point tp);
std::string iso_local_now();

// Seconds since 1970-01-01 00:00 UTC, fraction included (Python's time.time()).
double epoch_seconds_now();

// A PostgreSQL "timestamp" text ("2025-03-05 10:00:00.12" or with "T") in the ISO form above:
// "T" between date and time, fraction padded to six digits, dropped when zero; a trailing zone
// offset ("+01", "+05:30") is kept in the form "+01:00". Text in any other form is returned
// unchanged.
std::string pg_timestamp_to_iso(std::string_view text);

// English names whatever the process locale. month 1..12, weekday 0..6 with 0 = Sunday
// (std::tm::tm_wday). Out of range: "".
std::string_view english_month_name(int month);
std::string_view english_month_abbr(int month);
std::string_view english_day_name(int weekday);
std::string_view english_day_abbr(int weekday);

// strftime-like formatting with English names: %a %A %b %B %d %e %H %I %M %S %p (AM/PM) %y %Y
// %m %j %f (microseconds, six digits) %Z %z %%. Any other directive is copied as it is.
std::string format_time(std::string_view pattern, const std::tm& tm, int microseconds = 0);

// ---------------------------------------------------------------------------------------------
// Shell-style wildcards

// A shell-style pattern, read once for matching many names. matches() is
// fnmatch.fnmatchcase(name, pattern): the whole name against the pattern, case-sensitive, by
// code points. "*" matches any run of characters ("/" and a leading "." included), "?" one
// character, "[...]" one character of the set (ranges such as "a-z"; "[!...]" one character
// outside it; a "]" right after the opening is part of the set; a "[" without its "]" stands
// for itself). Every other character stands for itself; there is no escape character.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool matches(std::string_view name) const;

    // One element of the pattern: a character, "?", "*" or a set.
    struct Token {
        enum class Kind { literal, any, star, set };
        Kind kind = Kind::literal;
        char32_t literal = 0;
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;  // a set's inclusive ranges
    };

private:
    std::vector<Token> tokens_;
    std::string required_;  // the longest run of plain characters: a name without it never matches
};

// ---------------------------------------------------------------------------------------------
// Shared helpers of the back end

// True when one of `phrases` occurs anywhere in `text`: a plain substring test, no word
// boundaries.
bool contains_any(std::string_view text, std::span<const std::string_view> phrases);

// Normalises extracted document text: universal newlines, runs of spaces/tabs -> one space,
// three or more consecutive "\n" -> "\n\n", then trim().
std::string clean_text_basic(std::string_view text);

// URL percent-encoding of the bytes of `text` (Python's urllib.parse.quote): ASCII letters,
// digits, "_", ".", "-", "~" and the characters in `safe` stay; every other byte becomes "%"
// and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view safe = "");

}  // namespace irvo
