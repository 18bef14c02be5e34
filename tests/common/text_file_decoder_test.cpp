#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/byte_order_mark.h"
#include "common/text/text_file_decoder.h"
#include "common/text/utf8_decode.h"
#include "tests/support/utf16_bytes.h"

namespace irvo {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

using test::utf16_units;

// The text of `bytes` fed `step` bytes at a time.
std::string fed_in_steps(const std::string& bytes, std::size_t step, BadBytes bad = BadBytes::replace) {
    TextFileDecoder decoder(bad);
    std::string text;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        text += decoder.feed(std::string_view(bytes).substr(at, step));
    }
    return text + decoder.finish();
}

TEST(TextFileDecoder, TheByteOrderMarkChoosesTheEncoding) {
    const std::u16string sample = u"Größe: 5 €\r\nsmile \U0001F600 終";
    const std::string utf8 = "Gr\xC3\xB6\xC3\x9F\x65: 5 \xE2\x82\xAC\r\nsmile \xF0\x9F\x98\x80 \xE7\xB5\x82";
    const struct {
        std::string name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-16 little-endian", utf16_units(sample, false), utf8},
        {"UTF-16 big-endian", utf16_units(sample, true), utf8},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, utf8},
        {"UTF-8 without a mark", utf8, utf8},
        {"a mark alone", "\xFF\xFE", ""},
        {"a mark in the middle stays text",
         "a\xEF\xBB\xBF"
         "b",
         "a\xEF\xBB\xBF"
         "b"},
        {"UTF-16 without a mark is read as UTF-8", utf16_units(u"ab", false, false), std::string("a\0b\0", 4)},
        {"a lone high surrogate",
         utf16_units(u"a\xD83D"
                     u"b",
                     false),
         "a" + kReplacement + "b"},
        {"a lone low surrogate", utf16_units(u"a\xDE00", true), "a" + kReplacement},
        {"a high surrogate at the end", utf16_units(u"a\xD83D", false), "a" + kReplacement},
        {"two high surrogates, then a pair", utf16_units(u"\xD83D\xD83D\xDE00", false), kReplacement + "\xF0\x9F\x98\x80"},
        {"an odd last byte", utf16_units(u"ab", false) + "c", "ab" + kReplacement},
        {"bytes that are not UTF-8",
         "a\xFF"
         "b",
         "a" + kReplacement + "b"},
        {"a cut mark", "\xEF\xBB", kReplacement},
        {"nothing", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text_file(c.bytes), c.text) << c.name;
        // Fed in blocks of any size, a character cut between two blocks decodes whole.
        for (const std::size_t step : {1, 2, 3, 5}) {
            EXPECT_EQ(fed_in_steps(c.bytes, step), c.text) << c.name << ", " << step << " bytes at a time";
        }
    }
}

TEST(TextFileDecoder, IgnoreDropsInvalidUtf8ButNotAPartnerlessSurrogate) {
    EXPECT_EQ(decode_text_file("\xEF\xBB\xBF"
                               "a\xFF"
                               "b\xE2\x82",
                               BadBytes::ignore),
              "ab");
    EXPECT_EQ(fed_in_steps("a\xE2\x82\xAC\xFF", 1, BadBytes::ignore), "a\xE2\x82\xAC");
    EXPECT_EQ(decode_text_file(utf16_units(u"a\xDC00", false), BadBytes::ignore), "a" + kReplacement);
}

TEST(TextFileDecoder, FeedHoldsBackWhatTheBlockCutsAndFinishGivesIt) {
    TextFileDecoder decoder;
    EXPECT_EQ(decoder.feed("\xFF"), "");  // the start of a mark, perhaps
    EXPECT_FALSE(decoder.is_utf16());
    EXPECT_EQ(decoder.feed(std::string_view("\xFE"
                                            "a\0\x3D\xD8",
                                            5)),
              "a");
    EXPECT_TRUE(decoder.is_utf16());
    EXPECT_EQ(decoder.feed(std::string_view("\x00\xDE", 2)), "\xF0\x9F\x98\x80");
    EXPECT_EQ(decoder.feed("b"), "");
    EXPECT_EQ(decoder.finish(), kReplacement);
}

// A write takes a file's mark apart from its text and puts back one mark, whatever the text
// brings; a file in UTF-16 (or UTF-32, which starts with the same two bytes) is replaced whole or
// not at all.
TEST(ByteOrderMark, WritesKeepOneMarkAndRefuseUtf16InPlainWords) {
    const std::string mark = "\xEF\xBB\xBF";
    const MarkedText marked = split_marked_text(mark + "a\nb", "f");
    EXPECT_EQ(marked.mark, mark);
    EXPECT_EQ(marked.text, "a\nb");
    const struct {
        std::string mark, text, bytes;
    } joins[] = {
        {mark, "x", mark + "x"},
        {mark, mark + "x", mark + "x"},
        {"", "x", "x"},
        {"", mark + "x", mark + "x"},  // a text that brings its own mark is written as it stands
    };
    for (const auto& c : joins) {
        EXPECT_EQ(join_marked_text(c.mark, c.text), c.bytes) << c.mark.size() << " " << c.text;
        EXPECT_EQ(text_after_mark(c.bytes), "x");
    }
    try {
        split_marked_text(mark + "a\xFF", "f");
        ADD_FAILURE() << "no Utf8Error";
    } catch (const Utf8Error& error) {
        // counted in the file, mark included
        EXPECT_EQ(std::string(error.what()), "'utf-8' codec can't decode byte 0xff in position 4: invalid start byte");
    }

    const std::string unwritten[] = {utf16_units(u"a", false), utf16_units(u"a", true),
                                     std::string("\xFF\xFE\0\0a\0\0\0", 8)};
    for (const std::string& bytes : unwritten) {
        EXPECT_EQ(kept_mark(bytes, WriteScope::whole, "w.txt"), "");
        try {
            kept_mark(bytes, WriteScope::part, "w.txt");
            ADD_FAILURE() << "no refusal";
        } catch (const UnwrittenEncodingError& error) {
            EXPECT_STREQ(error.what(),
                         "w.txt is a UTF-16 file: UTF-16 and UTF-32 files are not written in part, only replaced "
                         "whole");
        }
    }
}

TEST(TextFileDecoder, UTF16TextLooksLikeTextAndUTF16BinaryDoesNot) {
    const std::string text = utf16_units(u"name,total\r\nAnn,5\r\n", false);
    EXPECT_TRUE(looks_like_text(text));
    EXPECT_TRUE(looks_like_text(utf16_units(u"line", true)));
    EXPECT_TRUE(
        looks_like_text("\xEF\xBB\xBF"
                        "plain"));
    // A NUL character, or surrogates without partners in more than one character in ten.
    EXPECT_FALSE(looks_like_text(utf16_units(std::u16string(u"ab\0c", 4), false)));
    EXPECT_FALSE(looks_like_text(utf16_units(u"\xDC00\xDC00xyz", false)));
    EXPECT_TRUE(
        looks_like_text(utf16_units(u"\xDC00"
                                    u"abcdefghij",
                                    false)));
    // Past the 64 KiB sample a NUL is not looked for, and a pair cut by the sample is no fault.
    std::u16string long_text(32766, u'x');
    EXPECT_TRUE(looks_like_text(utf16_units(long_text + u"\U0001F600" + std::u16string(1, u'\0'), false)));
    // Without the mark, UTF-16 holds NUL bytes: binary.
    EXPECT_FALSE(looks_like_text(utf16_units(u"plain", false, false)));
}

TEST(TextFileDecoder, ValidUtf8WithoutAMarkComesBackUnchanged) {
    std::string bytes(1 << 16, 'a');
    const char* data = bytes.data();
    const std::string text = decode_text_file(std::move(bytes));
    EXPECT_EQ(text.data(), data);  // no copy
    EXPECT_EQ(text.size(), 1U << 16);
}

}  // namespace
}  // namespace irvo
