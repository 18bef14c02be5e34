// log_preview, one_line and cp_length walk runs of bytes rather than byte by byte: the same texts
// as the plain byte-by-byte forms below, for a table and for many texts made of the bytes that
// matter (breaks, control characters, blanks, malformed and cut UTF-8).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"

namespace irvo {
namespace {

// The plain forms: one_line byte by byte, then the cut.
std::string plain_one_line(std::string_view text) {
    // Reads past the end give 0, which matches none of the continuation bytes tested below, so a
    // sequence cut off at the end of the text is simply not a break.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    // Gives the byte length of the line break at this place, or 0 for none: one byte for the ASCII
    // breaks, two for U+0085, three for U+2028 and U+2029.
    const auto line_break_at = [&](std::size_t at) -> std::size_t {
        const unsigned char c = byte(at);
        if (c == '\n' || c == '\r' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return 1;
        if (c == 0xc2 && byte(at + 1) == 0x85) return 2;
        if (c == 0xe2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xa8 || byte(at + 2) == 0xa9)) return 3;
        return 0;
    };
    // Same contract for control characters: one byte for ASCII ones and DEL, two for U+0080 to
    // U+009F. Tab counts as one, so outside a break it becomes a space.
    const auto control_at = [&](std::size_t at) -> std::size_t {
        const unsigned char c = byte(at);
        if (c < 0x20 || c == 0x7f) return 1;
        if (c == 0xc2 && at + 1 < text.size() && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f) return 2;
        return 0;
    };
    std::string out;
    // Set while a break waits for its space. The space is written only once something else
    // follows, so a break at the end of the text leaves nothing behind.
    bool in_break = false;
    for (std::size_t i = 0; i < text.size();) {
        // Breaks must be tested before controls, because they are control characters too and would
        // otherwise each give a space of their own.
        if (const std::size_t length = line_break_at(i)) {
            in_break = true;
            i += length;
            continue;
        }
        if (in_break) {
            // Blanks are dropped only after a break: "a\r\n\t b" becomes "a b", while blanks
            // before a break or between words stay.
            if (text[i] == '\t' || text[i] == ' ') {
                ++i;
                continue;
            }
            out += ' ';
            in_break = false;
        }
        if (const std::size_t length = control_at(i)) {
            out += ' ';
            i += length;
            continue;
        }
        out += text[i++];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::size_t plain_cp_length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        const std::size_t len = utf8_sequence_length(text, pos);
        // A length of 0 marks bytes that form no character; each counts as one and moves on by one
        // byte, so the loop always ends.
        pos += len == 0 ? 1 : len;
    }
    return count;
}

// The number in the suffix is the length of the whole single line in characters, after breaks are
// folded and trailing spaces cut. A text of exactly max_chars gets no suffix.
std::string plain_log_preview(std::string_view text, std::size_t max_chars) {
    const std::string single = plain_one_line(text);
    const std::size_t length = plain_cp_length(single);
    if (length <= max_chars) return single;
    return cp_prefix(single, max_chars) + "... (" + std::to_string(length) + " chars)";
}

// The small limits cut inside short texts, and 0 keeps no character at all; the last one is the
// default size used for logs.
void expect_same(const std::string& text) {
    EXPECT_EQ(one_line(text), plain_one_line(text)) << text;
    EXPECT_EQ(cp_length(text), plain_cp_length(text)) << text;
    for (const std::size_t max_chars :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}, kLogPreviewChars}) {
        EXPECT_EQ(log_preview(text, max_chars), plain_log_preview(text, max_chars)) << max_chars << ": " << text;
    }
}

TEST(LogPreview, SameTextAsCuttingTheWholeLine) {
    EXPECT_EQ(log_preview("what did we say\nabout   region four?  \n"), "what did we say about   region four?");
    EXPECT_EQ(log_preview(std::string(100, 'a') + "\n\n", 10), "aaaaaaaaaa... (100 chars)");
    EXPECT_EQ(log_preview("ab \n\t  \x01  ", 2), "ab");
    // The 8 characters are "ab", the blank before the break, the space for the break, the space
    // for the control character, two blanks and "c". Without the "c", as above, all the blanks are
    // trailing and fall away, leaving nothing to cut.
    EXPECT_EQ(log_preview("ab \n\t  \x01  c", 2), "ab... (8 chars)");
    EXPECT_EQ(log_preview("\u00e9\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9... (4 chars)");
    // The table holds texts that are empty or all blanks, sequences cut at the end, invalid bytes,
    // and halves of a character with a break between them, which the break's space must keep
    // apart.
    const std::vector<std::string> table = {
        "",
        "   ",
        "\n\n\n",
        "plain words of an ordinary question",
        "a\r\n\t  b\u0085c\u2028d\u2029 e\x1c\x1d\x1e f",
        "tab\there\x1b[31mred\x7f\u009b!\u0080x",
        std::string("nul\0byte\t", 9),
        "caf\u00e9 \u2014 \u4e2d\U0001F600 end  ",
        "cut \xC3",
        "cut \xE2\x80",
        "cut \xF0\x9F\x98",
        "bad \xFF\xFE\xC0\xAF bytes \xED\xA0\x80 surrogate",
        "\xC2 \xC2\n\xE2 \xE2\x80\n\xE2\x80\xA8\xC2\x85 ",
        "\xC3\n\xA9 joined across a break",
        std::string(200, ' ') + "x" + std::string(200, ' '),
        std::string(5000, 'q') + "\n" + std::string(5000, '\xE4'),
    };
    for (const std::string& text : table) expect_same(text);
}

TEST(LogPreview, SameTextForTextsOfTrickyBytes) {
    // Some pieces are halves that only mean something side by side: "\xC2" followed by "\x85" is a
    // line break, and so is "\xE2\x80" followed by "\xA8". Random joining makes such pairs, and
    // also leaves halves stranded.
    const std::vector<std::string> pieces = {"a",
                                             "bc",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r\n",
                                             "\x01",
                                             "\x7f",
                                             "\xC2\x85",
                                             "\xC2\x9b",
                                             "\xC2",
                                             "\x85",
                                             "\xE2",
                                             "\xE2\x80",
                                             "\xA8",
                                             "\u2028",
                                             "\u2029",
                                             "\u00e9",
                                             "\u20ac",
                                             "\U0001F600",
                                             "\xF0\x9F",
                                             "\xFF",
                                             "abcdefghijklmnop"};
    // The seed is fixed, so each run builds the same 3000 texts and a failure can be repeated. A
    // text has 0 to 23 pieces.
    std::mt19937 random(49);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        expect_same(text);
    }
}

}  // namespace
}  // namespace irvo
