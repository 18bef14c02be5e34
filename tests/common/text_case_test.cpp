/*
 * Checks Unicode case mapping, character classes and phrase search on UTF-8 text. The mapping and
 * class tests set fixed inputs against fixed answers. The two search tests work out the expected
 * answer as they run: a text lowered piece by piece must give the same hits as a search in the
 * whole result of to_lower, and contains_any must agree with a plain loop over find. Their texts
 * are long, with phrases put at the edges and around the cuts between pieces.
 */
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <string>
#include <vector>

#include "common/text/case_mapping.h"
#include "common/text/char_classes.h"
#include "common/text/contains_any.h"
#include "common/text/uncalled/uncalled.h"

namespace irvo {
namespace {

TEST(TextCase, FullUnicodeMappings) {
    // These are std::string rather than C strings, so the case with a NUL between A and B keeps
    // all three bytes.
    struct Case {
        std::string in, lower, upper;
    };
    // A literal is split after a hex escape when the next character is a hex digit too. Written
    // together, \xFF and B would be read as the single escape \xFFB, which does not fit in a char.
    const Case cases[] = {
        {"Hello World", "hello world", "HELLO WORLD"},
        {"\xC3\x9F", "\xC3\x9F", "SS"},         // ß
        {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},  // İ -> i + U+0307
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
         "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},    // ΟΔΟΣ -> οδος (final sigma)
        {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},  // ﬁ ligature
        {"I", "i", "I"},                         // no Turkish dotless i
        {"\xF0\x9F\x98\x80 x", "\xF0\x9F\x98\x80 x", "\xF0\x9F\x98\x80 X"},
        {std::string("A\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
        {"A\xFF"
         "B",
         "a\xFF"
         "b",
         "A\xFF"
         "B"},  // malformed byte kept
        {"", "", ""},
        // Words of ASCII alone are mapped apart from the others; the case rules that look at
        // neighbouring characters see the same words.
        {"ABC \xCE\x9F\xCE\xA3 Def", "abc \xCE\xBF\xCF\x82 def", "ABC \xCE\x9F\xCE\xA3 DEF"},
        {"A\xCE\xA3\tB\n\xCE\xA3"
         "A",
         "a\xCF\x82\tb\n\xCF\x83"
         "a",
         "A\xCE\xA3\tB\n\xCE\xA3"
         "A"},
        {"\xCE\xA3 \xCE\xA3", "\xCF\x83 \xCF\x83", "\xCE\xA3 \xCE\xA3"},
        {"\xE2\x84\xAA K \xC4\xB0I stra\xC3\x9F"
         "e",
         "k k i\xCC\x87i stra\xC3\x9F"
         "e",
         "\xE2\x84\xAA K \xC4\xB0I STRASSE"},
        {"  Mixed\r\nLINES\t\t", "  mixed\r\nlines\t\t", "  MIXED\r\nLINES\t\t"},
        // Long ASCII runs (read eight bytes at a time) beside malformed bytes and other letters.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~@",
         "abcdefghijklmnopqrstuvwxyz[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~@",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`ABCDEFGHIJKLMNOPQRSTUVWXYZ{|}~@"},
        {"SEVEN77\xFF" "EIGHT888\xC3\x80" "Bx NINE9999\xC3\x89 tenTENtenT\xC3",
         "seven77\xFF" "eight888\xC3\xA0" "bx nine9999\xC3\xA9 tententent\xC3",
         "SEVEN77\xFF" "EIGHT888\xC3\x80" "BX NINE9999\xC3\x89 TENTENTENT\xC3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
        EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    }
}

// A letter is capitalised when the character before it is not a letter, so the digit in "1st"
// starts a new word and gives "1St". A sharp s at the start of a word expands to "Ss", not to the
// "SS" of to_upper.
TEST(TextCase, TitleCaseAsPython) {
    EXPECT_EQ(title_case("hello wORLD 1st \xC3\x9F"
                         "a"),
              "Hello World 1St Ssa");
    EXPECT_EQ(title_case("commercial realtor"), "Commercial Realtor");
    // The title form U+01C5 is a character of its own, different from the upper-case U+01C4, so
    // upper-casing the first letter would fail here.
    EXPECT_EQ(title_case("\xC7\x86x"), "\xC7\x85x");  // ǆx -> ǅx
    EXPECT_EQ(title_case(""), "");
}

// The three number classes nest: each decimal is a digit and each digit is numeric, but not the
// other way round. Superscript two is a digit but no decimal, and one half is numeric but no
// digit.
TEST(TextCase, CharacterClassesMatchPythonStrMethods) {
    EXPECT_TRUE(is_digit(U'\u00B2'));  // ²
    EXPECT_FALSE(is_decimal(U'\u00B2'));
    EXPECT_TRUE(is_numeric(U'\u00BD'));  // ½
    EXPECT_FALSE(is_digit(U'\u00BD'));
    EXPECT_TRUE(is_numeric(U'\u4E94'));  // 五
    EXPECT_TRUE(is_decimal(U'\u0663'));  // Arabic-Indic three
    EXPECT_TRUE(is_alpha(U'\u01C5'));    // ǅ (Lt)
    EXPECT_TRUE(is_alpha(U'\u02B0'));    // ʰ (Lm)
    EXPECT_FALSE(is_alpha(U'_'));
    EXPECT_TRUE(is_alnum(U'\u00BD'));
    EXPECT_FALSE(is_alnum(U' '));

    // The overloads for text need every character to be in the class. They answer false for an
    // empty text and for one with a malformed byte.
    EXPECT_TRUE(is_digit(std::string_view("0123\xC2\xB2")));
    EXPECT_FALSE(is_digit(std::string_view("")));
    EXPECT_FALSE(is_digit(std::string_view("12a")));
    EXPECT_TRUE(is_decimal(std::string_view("\xD9\xA3\xD9\xA4")));
    EXPECT_TRUE(is_alpha(std::string_view("\xC3\xA9t\xC3\xA9")));
    EXPECT_FALSE(is_alpha(std::string_view("a\xFF")));
    EXPECT_TRUE(is_alnum(std::string_view("abc123")));
    EXPECT_FALSE(is_alnum(std::string_view("abc 123")));
}

// A long text is read once for all phrases: the answer is that of looking for each phrase in turn.
TEST(TextCase, LoweredPiecesFindWhatTheWholeLowerCaseFinds) {
    // The piece size of for_each_lowered_piece: the words are put across its cuts.
    constexpr std::size_t kPiece = 256 * 1024;
    // The fillers are 3, 4, 9, 5 and 2 bytes long, so a cut falls at different places in them. The
    // Kelvin sign shrinks from three bytes to one when lowered, so offsets in the lowered text
    // drift from those in the input.
    const std::vector<std::string> fillers = {"ab ", "\xC3\xA9\xC3\xA9", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 ",
                                              "\xC3\x9F\xE2\x84\xAA", std::string("x\xFF", 2)};
    // In capitals: the Kelvin sign lower-cases to "k", "İ" to "i" and a combining dot.
    const std::vector<std::string> words = {
        "\xE2\x84\xAA"
        "ELVIN",
        "\xC4\xB0STANBUL",
        "STRASSE",
        "PDF FILES",
        "\xCE\xA3"
        "A",
        "E-MAIL"};
    // Phrases are given in lower case. "istanbul" is not in the lowered "İSTANBUL", because the
    // combining dot stands between the i and the s, while "stanbul" is.
    const std::vector<std::string_view> phrases = {"kelvin", "istanbul", "stanbul", "strasse", "pdf files",
                                                   "e-mail", "ab ",      "xa",      "l ab"};
    for (const std::string& filler : fillers) {
        // The base is longer than any prefix taken from it below, so the first copy of the word
        // starts exactly at the chosen offset.
        std::string base;
        while (base.size() < kPiece + 16) base += filler;
        for (const std::string& word : words) {
            // The longest words take nine bytes. At kPiece - 9 such a word ends right at the cut,
            // at kPiece it starts there, and the offsets between split it after each of its bytes.
            for (std::size_t at = kPiece - 9; at <= kPiece + 1; ++at) {
                const std::string text = base.substr(0, at) + word + base + word;
                const std::string whole = to_lower(text);
                for (const std::string_view phrase : phrases) {
                    bool found = false;
                    // A match that crosses a cut has at most phrase.size() - 1 bytes before it.
                    // With that many bytes repeated, the next piece holds the match whole; for
                    // "kelvin" that is 5.
                    for_each_lowered_piece(text, phrase.size() - 1, [&](std::string_view piece) {
                        found = piece.find(phrase) != std::string_view::npos;
                        // False ends the walk at the first hit. It has to, since found is assigned
                        // anew for each piece and a later one without the phrase would wipe out
                        // the hit.
                        return !found;
                    });
                    EXPECT_EQ(found, whole.find(phrase) != std::string::npos) << phrase << " at " << at;
                }
                // Without overlap the pieces are the whole lower-case text, but for a final sigma at a cut.
                std::string joined;
                for_each_lowered_piece(text, 0, [&](std::string_view piece) {
                    joined += piece;
                    return true;
                });
                if (word.find("\xCE\xA3") == std::string::npos && filler.find("\xCE\xA3") == std::string::npos) {
                    EXPECT_EQ(joined, whole) << at;
                } else {
                    // A cut can hide the neighbours that decide between the two small sigmas. Both
                    // take two bytes in UTF-8, so the lengths must still agree.
                    EXPECT_EQ(joined.size(), whole.size()) << at;
                }
            }
        }
    }
}

TEST(TextPhrases, ContainsAnyOfALongTextAsPhraseByPhrase) {
    const std::vector<std::string_view> phrases = {"plan", "i feel", "don't need a plan", "pl",
                                                   "q",    "zz top", "\xC3\xA9t\xC3\xA9"};
    // The reference answer: an empty phrase is found in any text, and an empty list finds nothing.
    const auto one_by_one = [](std::string_view text, std::span<const std::string_view> list) {
        for (const std::string_view phrase : list) {
            if (text.find(phrase) != std::string_view::npos) return true;
        }
        return false;
    };
    std::mt19937 rng(5);
    // The filler has no q, z, apostrophe or accented letter. The lists that start at "q" or later
    // can thus match only where a phrase was put in, while "pl" also turns up by chance.
    const std::string filler = "abcdefghijklmnoprstuvwxy ";
    for (int i = 0; i < 60; ++i) {
        std::string text(70 * 1024 + rng() % 100, ' ');
        for (char& c : text) c = filler[rng() % filler.size()];
        if (i % 3 != 0) {  // a phrase at the start, the end or inside, or none
            const std::string_view phrase = phrases[rng() % phrases.size()];
            // The longest phrase has 17 bytes, so a random offset below size - 20 leaves room for
            // it and the replacement never lengthens the text.
            const std::size_t at =
                i % 3 == 1 ? (rng() % 2 == 0 ? 0 : text.size() - phrase.size()) : rng() % (text.size() - 20);
            text.replace(at, phrase.size(), phrase);
        }
        // Each text is searched with every tail of the list, from all seven phrases down to the
        // last one alone.
        for (std::size_t first = 0; first < phrases.size(); ++first) {
            const std::span<const std::string_view> list(phrases.data() + first, phrases.size() - first);
            ASSERT_EQ(contains_any(text, list), one_by_one(text, list)) << "case " << i << " from phrase " << first;
        }
    }
    const std::string blank(80 * 1024, ' ');
    const std::vector<std::string_view> with_empty = {"nowhere", ""};
    EXPECT_TRUE(contains_any(blank, with_empty));
    // The text ends one byte short of "i feel", so a match begun at the very end must not count.
    EXPECT_FALSE(contains_any(blank + "i fee", std::vector<std::string_view>{"i feel", "q"}));
    EXPECT_TRUE(contains_any(blank + "i feel", std::vector<std::string_view>{"q", "i feel"}));
}

}  // namespace
}  // namespace irvo
