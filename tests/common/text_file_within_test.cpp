/*
 * Checks that decoding, cutting and cleaning an uploaded text in one pass gives what separate
 * passes give. in_passes is the slow reference, and inputs supplies short odd texts and long ones
 * with awkward bytes near block edges. The main test runs both ways over each input with several
 * limits and all settings of the three options, and compares the text, both counts and the cut
 * flag. A last test covers the removal of control characters alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/text/append_without_controls.h"
#include "common/text/code_points.h"
#include "common/text/text_file_decoder.h"
#include "tests/support/utf16_bytes.h"

namespace irvo {
namespace {

using test::utf16_units;

// What the one pass must answer: the text decoded whole, then cut, then cleaned of control
// characters, each over the whole text (as uploads were read before the one pass).
DecodedTextFile in_passes(std::string_view bytes, std::size_t max_bytes, bool bytes_cut, BadBytes bad,
                          bool drop_controls) {
    DecodedTextFile file;
    file.cut = bytes_cut || bytes.size() > max_bytes;
    TextFileDecoder decoder(bad);
    std::string text = decoder.feed(bytes.substr(0, max_bytes));
    // When the bytes stop short of the end of their file, a sequence left open may only be cut,
    // not malformed. finish would turn it into a replacement character, so it is left out.
    if (!file.cut) text += decoder.finish();
    // Decoding can lengthen a text: one bad byte within a limit of 1 becomes a three-byte
    // replacement character, so the result is cut although its input fitted.
    if (text.size() > max_bytes) file.cut = true;
    text.resize(utf8_prefix_within(text, max_bytes).size());
    // Both counts are taken before the cleaning, so they include characters that are then dropped:
    // "a", NUL, "b" counts as 3 while the cleaned text has 2.
    file.chars = cp_length(text);
    file.line_feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (drop_controls) {
        for (const char c : text) {
            // Where char is signed, bytes from 0x80 up are negative. Without the cast they would
            // compare below 0x20, and every character outside ASCII would be lost.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') file.text.push_back(c);
        }
    } else {
        file.text = text;
    }
    return file;
}

struct Input {
    std::string name;
    std::string bytes;
};

std::vector<Input> inputs() {
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80";
    std::vector<Input> all = {
        {"empty", ""},
        {"plain text", "line one\nline two\tend\n"},
        {"control characters", std::string("a\0b\r\nc\x01\x1F\x0C\x0B d\x7F e", 18)},
        {"invalid UTF-8", "ok \x80 \xC0\xAF \xE0\x80 \xF0\x80\x80 \xED\xA0\x80 \xF5 \xFF end"},
        {"a sequence cut by the end", "text \xE2\x82"},
        {"a UTF-8 mark", "\xEF\xBB\xBFmarked \xE2\x82\xAC\n"},
        {"a lone mark start", "\xEF\xBB"},
        {"UTF-16 little-endian", utf16_units(u"Gr\u00F6\u00DFe\r\n\u20AC\U0001F600 \u0001x", false)},
        {"UTF-16 big-endian with a lone surrogate", utf16_units(u"a\xD800z\xDC00\n", true)},
        {"UTF-16 with an odd last byte", utf16_units(u"odd", false) + "x"},
    };
    // Characters and bad bytes across the blocks the one pass decodes in (a power of two of a
    // few hundred KiB): each at every offset around 128, 256 and 512 KiB.
    const std::vector<std::string> pieces = {euro,           smile,  std::string("\xE2\x82") + "a",
                                             "\xF0\x9F\x98", "\r\n", std::string(1, '\0')};
    for (std::size_t block = 128 * 1024; block <= 512 * 1024; block *= 2) {
        for (const std::string& piece : pieces) {
            // For the three-byte euro sign this runs from 1 to 4: split after one byte, split
            // after two, ending at the edge, and ending one byte before it.
            for (std::size_t back = 1; back <= piece.size() + 1; ++back) {
                all.push_back({"a piece " + std::to_string(back) + " bytes before " + std::to_string(block),
                               std::string(block - back, 'a') + piece + "tail\n"});
            }
        }
    }
    // 300 * 1024 units of two bytes make 600 KiB, past the largest block size above. The pair and
    // the lone high surrogate come at the very end.
    all.push_back(
        {"UTF-16 over several blocks", utf16_units(std::u16string(300 * 1024, u'\u00E9') + u"\U0001F600\xD800", true)});
    return all;
}

TEST(DecodeTextFileWithin, AnswersWhatDecodingCuttingAndCleaningInTurnsAnswer) {
    for (const Input& input : inputs()) {
        const std::size_t size = input.bytes.size();
        // No limit; limits that cut inside characters, or that the replacement characters and
        // UTF-16 pass as the text grows; and bytes that are only the start of their file.
        std::vector<std::size_t> limits = {size + 64, size / 2 + 1, size > 6 ? size - 6 : 0};
        // Short inputs also get limits at or just below their own size. Long ones keep to three
        // limits, as each limit costs eight runs of both ways.
        if (size < 4096) {
            limits.insert(limits.end(), {size, size > 2 ? size - 1 : 0, size > 4 ? size - 3 : 0, 3});
        }
        for (const std::size_t limit : limits) {
            for (const bool bytes_cut : {false, true}) {
                for (const BadBytes bad : {BadBytes::replace, BadBytes::ignore}) {
                    for (const bool drop : {true, false}) {
                        const DecodedTextFile want = in_passes(input.bytes, limit, bytes_cut, bad, drop);
                        const DecodedTextFile got = decode_text_file_within(input.bytes, limit, bytes_cut, bad, drop);
                        const std::string what =
                            input.name + " within " + std::to_string(limit) + (bytes_cut ? " cut" : "") +
                            (bad == BadBytes::ignore ? " ignoring" : " replacing") + (drop ? " cleaned" : "");
                        // An ASSERT ends the test at the first difference, and the label names the
                        // combination that caused it.
                        ASSERT_EQ(got.text, want.text) << what;
                        ASSERT_EQ(got.chars, want.chars) << what;
                        ASSERT_EQ(got.line_feeds, want.line_feeds) << what;
                        ASSERT_EQ(got.cut, want.cut) << what;
                    }
                }
            }
        }
    }
}

// Only bytes below 0x20 are dropped. DEL (0x7F) and the two-byte U+0085 stay, and what the string
// held before is kept.
TEST(AppendWithoutControls, DropsEveryControlCharacterButLineFeedAndTab) {
    std::string out = "kept:";
    // The literal spells out 15 bytes; the length of 16 takes in its closing NUL, which is dropped
    // like the first one.
    append_without_controls(out, std::string("\0a\tb\nc\rd\x01\x1F\x7F\xC2\x85"
                                             "e\x0C",
                                             16));
    EXPECT_EQ(out,
              "kept:a\tb\ncd\x7F\xC2\x85"
              "e");
}

}  // namespace
}  // namespace irvo
