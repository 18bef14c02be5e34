/*
 * Drives Regex from outside: a pattern and a subject go in, and the strings, byte offsets or
 * RegexError that come out are compared with fixed expectations. The earlier tests pin matching,
 * splitting and replacing to Python's rules, including the odd cases around empty matches and
 * unset groups. Later ones run the engine on a small and a larger input and bound the ratio of the
 * costs, so they react to a change in growth and not to a slow machine. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "common/regex/regex.h"
#include "common/regex/uncalled/uncalled.h"
#include "tests/support/cpu_time.h"
#include "tests/support/repeat.h"

namespace irvo {
namespace {

using Strings = std::vector<std::string>;

TEST(Regex, WhiteSpaceClassIsTheTextRulesSet) {
    const Regex space(R"(\s+)");
    // The literals are cut after some hex escapes because \x takes every hex digit that follows:
    // "\x1cb" would be one oversized escape, not the byte 1C and a "b".
    EXPECT_EQ(find_all(space,
                       "a\x1c"
                       "b\xC2\x85"
                       "c\xE2\x80\x8B"
                       "d\xE3\x80\x80"
                       "e\x1f"),
              (Strings{"\x1c", "\xC2\x85", "\xE3\x80\x80", "\x1f"}));  // U+200B is no space
    // The double negative means white space except newline, so the first run stops before \n while
    // U+3000 still counts.
    EXPECT_EQ(find_all(Regex(R"([^\S\n]+)"), "a \t\nb\xE3\x80\x80\nc"), (Strings{" \t", "\xE3\x80\x80"}));
    EXPECT_EQ(find_all(Regex(R"([\S]+)"),
                       "ab cd\xC2\xA0"
                       "ef"),
              (Strings{"ab", "cd", "ef"}));
    EXPECT_EQ(find_all(Regex(R"([a\S])"), " a b"), (Strings{"a", "b"}));
    EXPECT_EQ(Regex(R"([\s,]+)")
                  .split("a, b\xE2\x80\xA8"
                         "c"),
              (Strings{"a", "b", "c"}));
    EXPECT_EQ(find_all(Regex(R"(\S+)"), "x\xC2\xA0y"), (Strings{"x", "y"}));
    EXPECT_EQ(space.replace_all("a \xE2\x80\xA8\xE2\x80\xA9 b\x1c\x1d"
                                "c",
                                " "),
              "a b c");
}

TEST(Regex, UnicodeDigitsWordsAndBoundaries) {
    // Arabic-Indic digits and the ASCII 3 form one run, while superscript two (C2 B2) is no digit.
    EXPECT_EQ(find_all(Regex(R"(\d+)"),
                       "x\xD9\xA1\xD9\xA2"
                       "3 \xC2\xB2"),
              (Strings{"\xD9\xA1\xD9\xA2"
                       "3"}));
    EXPECT_EQ(find_all(Regex(R"(\w+)"), "h\xC3\xA9llo w\xC3\xB6rld_1 \xF0\x9F\x98\x80"),
              (Strings{"h\xC3\xA9llo", "w\xC3\xB6rld_1"}));
    // Only the first and last "cat" stand alone: é and the underscore are word characters, so no
    // boundary separates them from the letters beside them.
    EXPECT_EQ(find_all(Regex(R"(\bcat\b)"),
                       "cat \xC3\xA9"
                       "cat cat_ cats cat"),
              (Strings{"cat", "cat"}));
    // Case folding is one character to one: ß matches the capital ẞ (E1 BA 9E) but not the two
    // letters SS.
    EXPECT_EQ(find_all(Regex("stra\xC3\x9F"
                             "e",
                             Regex::kIgnoreCase),
                       "STRASSE Stra\xC3\x9F"
                       "e STRA\xE1\xBA\x9E"
                       "E"),
              (Strings{"Stra\xC3\x9F"
                       "e",
                       "STRA\xE1\xBA\x9E"
                       "E"}));
    EXPECT_EQ(find_all(Regex("\xC3\xA9", Regex::kIgnoreCase), "\xC3\x89 \xC3\xA9"), (Strings{"\xC3\x89", "\xC3\xA9"}));
}

TEST(Regex, AnchorsFlagsAndPythonSyntax) {
    // A plain $ also matches just before a final newline; \Z matches at the very end only.
    EXPECT_TRUE(Regex("a$").contains_match("a\n"));
    EXPECT_FALSE(Regex(R"(a\Z)").contains_match("a\n"));
    EXPECT_TRUE(Regex(R"(a\Z)").contains_match("a"));
    EXPECT_EQ(find_all(Regex("."), "a\nb"), (Strings{"a", "b"}));
    EXPECT_EQ(find_all(Regex(".", Regex::kDotAll), "a\nb"), (Strings{"a", "\n", "b"}));
    EXPECT_EQ(find_all(Regex(R"(^\w)", Regex::kMultiline), "ab\ncd"), (Strings{"a", "c"}));
    EXPECT_EQ(find_all(Regex(R"(^\w)"), "ab\ncd"), (Strings{"a"}));
    // A missing lower bound means zero, so after "aa" and "a" there is still an empty match at the
    // end.
    EXPECT_EQ(find_all(Regex("a{,2}"), "aaa"), (Strings{"aa", "a", ""}));
    EXPECT_EQ(find_all(Regex(R"(\u00e9\U0001F600)"), "\xC3\xA9\xF0\x9F\x98\x80"),
              (Strings{"\xC3\xA9\xF0\x9F\x98\x80"}));
    // \v is the vertical tab alone; read as a class of vertical white space it would also find the
    // newline.
    EXPECT_EQ(find_all(Regex(R"(\v)"), "a\vb\nc"), (Strings{"\v"}));
    // The class holds just "[" and is closed by the first "]", so "x]" after it is literal text.
    EXPECT_EQ(find_all(Regex("[[]x]"), "[x] x]"), (Strings{"[x]"}));
    EXPECT_EQ(find_all(Regex("[]a]+"), "]a]b"), (Strings{"]a]"}));
    const Regex named(R"((?P<key>\w+)=(?P<val>\d+)?(?P=key)?)");
    ASSERT_EQ(named.named_group("key"), 1u);
    ASSERT_EQ(named.named_group("val"), 2u);
    EXPECT_EQ(named.named_group("nope"), std::nullopt);
    // The match skips two spaces: "abc" covers bytes 2 to 5, "=" is byte 5 and "12" covers 6 to 8,
    // the end being exclusive. The optional back-reference finds nothing to repeat.
    const auto m = named.search("  abc=12");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "abc");
    EXPECT_EQ(m->str(2), "12");
    EXPECT_EQ(m->start(), 2u);
    EXPECT_EQ(m->end(), 8u);
    EXPECT_EQ(m->start(2), 6u);
}

TEST(Regex, MatchFullMatchAndSearch) {
    const Regex word(R"(\w+)");
    EXPECT_TRUE(word.is_full_match("abc"));
    EXPECT_FALSE(word.is_full_match("abc d"));
    EXPECT_TRUE(Regex("a|ab").is_full_match("ab"));  // full match backtracks into alternatives
    // match() is tied to its start position and does not look further on: it fails at the space
    // and succeeds from byte 1.
    EXPECT_FALSE(word.match(" abc"));
    EXPECT_TRUE(word.match(" abc", 1));
    const auto found = word.search("  \xC3\xA9t\xC3\xA9!");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->str(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(found->start(), 2u);  // offsets are bytes
    EXPECT_EQ(found->end(), 7u);
    const auto optional = Regex("(a)|(b)").search("b");
    ASSERT_TRUE(optional);
    // A group that took no part reads as "", so matched() or a start of npos is needed to tell it
    // from one that matched empty text.
    EXPECT_FALSE(optional->matched(1));
    EXPECT_EQ(optional->str(1), "");
    EXPECT_EQ(optional->start(1), Match::npos);
    EXPECT_THROW(word.search("\xC3\xA9", 1), RegexError);  // inside a character
}

TEST(Regex, MatchOutlivesSubjectAndRegex) {
    // Declared outside the block so that both the subject and the temporary Regex are destroyed
    // before the match is read. A Match that merely pointed into either would dangle here.
    std::optional<Match> m;
    {
        const std::string subject = "key=value";
        m = Regex(R"((?P<k>\w+)=)").search(subject);
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(1), "key");
    EXPECT_EQ(m->end(1), 3u);
}

TEST(Regex, FindAllAndSplitFollowPython37) {
    EXPECT_EQ(find_all_tuples(Regex("(a)(b)?"), "ab a"), (std::vector<Strings>{{"a", "b"}, {"a", ""}}));
    // With one group the result holds the group's text, not the whole match. Two groups do not fit
    // a flat list, hence the error on the next line; find_all_tuples serves that case.
    EXPECT_EQ(find_all(Regex("a(b)"), "ab ac ab"), (Strings{"b", "b"}));
    EXPECT_THROW(find_all(Regex("(a)(b)"), "ab"), RegexError);
    EXPECT_EQ(find_all(Regex(""), "ab"), (Strings{"", "", ""}));
    // Empty matches split too: the boundaries at 0, 1, 2 and 3 leave an empty piece at each end.
    EXPECT_EQ(Regex(R"(\b)").split("a b"), (Strings{"", "a", " ", "b", ""}));
    // Groups are put between the pieces, an unset one as "", so each separator adds two entries
    // here.
    EXPECT_EQ(Regex("(,)|(;)").split("a,b;c"), (Strings{"a", ",", "", "b", "", ";", "c"}));
    // x* matches empty at 0, "x" at 1, then empty at 2, 3 and 4. The empty match right after "x"
    // counts, which gives the "" between "a" and "b".
    EXPECT_EQ(Regex("x*").split("axbc"), (Strings{"", "a", "", "b", "c", ""}));
    EXPECT_EQ(Regex(",").split("a,b,c", 1), (Strings{"a", "b,c"}));
    EXPECT_EQ(Regex(R"(\s*,\s*)").split("a , b,c ,d"), (Strings{"a", "b", "c", "d"}));
    EXPECT_EQ(Regex(",").split(""), (Strings{""}));
}

TEST(Regex, ReplaceTemplatesAndCallbacks) {
    // The two dashes before "d" come from "x" itself and from the empty match directly after it.
    EXPECT_EQ(Regex("x*").replace_all("abxd", "-"), "-a-b--d-");
    EXPECT_EQ(Regex("").replace_all("ab", "-"), "-a-b-");
    EXPECT_EQ(Regex(R"((\d))").replace_all("a1", R"([\1\g<1>\\\n])"), "a[11\\\n]");
    EXPECT_EQ(Regex(R"((?P<w>\w+))").replace_all("hi yo", R"(<\g<w>\1\g<0>>)"), "<hihihi> <yoyoyo>");
    EXPECT_EQ(Regex("(a)|b").replace_all("ab", R"(<\1>)"), "<a><>");
    EXPECT_EQ(Regex("a").replace_all("aaa", "b", 2), "bba");
    // A backslash before punctuation stays in the output, whereas an unknown letter such as \q is
    // an error below.
    EXPECT_EQ(Regex("a").replace_all("a", R"(\.)"), "\\.");
    EXPECT_EQ(Regex("a").replace_all("a", R"(\0)"), std::string("\0", 1));
    EXPECT_THROW(Regex("a").replace_all("a", R"(\1)"), RegexError);
    EXPECT_THROW(Regex("a").replace_all("a", R"(\g<x>)"), RegexError);
    EXPECT_THROW(Regex("a").replace_all("a", R"(\q)"), RegexError);
    EXPECT_EQ(Regex(R"(\d+)").replace_all("a1b22", [](const Match& m) { return "<" + m.str() + ">"; }), "a<1>b<22>");
}

TEST(Regex, BadPatternsAndSubjects) {
    EXPECT_THROW(Regex("(unclosed"), RegexError);
    EXPECT_THROW(Regex("[a-"), RegexError);
    try {
        Regex("a(");
    } catch (const RegexError& e) {
        EXPECT_NE(std::string(e.what()).find("a("), std::string::npos);
    }
    const Regex any(".");
    try {
        // FF cannot occur in UTF-8. The reported offset counts from zero, so "ok" puts it at 2.
        any.search("ok\xFF");
        ADD_FAILURE();
    } catch (const RegexError& e) {
        EXPECT_EQ(std::string(e.what()), "invalid UTF-8 in regex subject at byte 2");
    }
    // These bytes would encode the surrogate U+D800, which UTF-8 forbids; the next subject is a
    // two-byte character cut short.
    EXPECT_THROW(find_all(any, "\xED\xA0\x80"), RegexError);
    EXPECT_THROW(any.replace_all("\xC3", "x"), RegexError);
    // NUL is an ordinary character in subjects and patterns.
    EXPECT_EQ(find_all(Regex(std::string("a\0b", 3)), std::string("xa\0b", 4)), (Strings{std::string("a\0b", 3)}));
}

TEST(Regex, EscapeMatchesLiterally) {
    const std::string text = "a.b*c d\t-\xC3\xA9#(x)[y]{1}|$^\\+?";
    EXPECT_TRUE(Regex(regex_escape(text)).is_full_match(text));
    EXPECT_EQ(regex_escape("a.b"), "a\\.b");
}

// Guards against a blow-up (quadratic matching): the work on a quarter megabyte is about four
// times that on 64 KiB; a quadratic pass would be sixteen.
TEST(Regex, LongInputsStayLinear) {
    struct Texts {
        std::size_t words_count;
        std::string spaces, a_spaces_b, words, words_trimmed, spaces_b, newlines, spaces_line, words_spaces;
    };
    const auto make_texts = [](std::size_t size) {
        Texts t;
        // Each word with its space takes 6 bytes, so 65536 gives 8192 words in 49152 bytes,
        // somewhat less than the other texts.
        t.words_count = size / 8;
        t.spaces.assign(size, ' ');
        t.a_spaces_b = "a" + t.spaces + "b";
        t.words = test::repeat("w\xC3\xA9rd ", t.words_count);
        t.words_trimmed = t.words.substr(0, t.words.size() - 1);
        t.spaces_b = t.spaces + "b";
        t.newlines.assign(size, '\n');
        t.spaces_line = t.spaces + "\n" + t.spaces;
        t.words_spaces = t.words + t.spaces;
        return t;
    };
    const auto work = [](const Texts& t) {
        EXPECT_EQ(Regex(R"(\s+)").replace_all(t.a_spaces_b, " "), "a b");
        EXPECT_EQ(find_all(Regex(R"(\w+)"), t.words).size(), t.words_count);
        // Each space between words starts a match that fails at $, and only the last one is
        // removed.
        EXPECT_EQ(Regex(R"(\s+$)").replace_all(t.words, ""), t.words_trimmed);
        EXPECT_TRUE(Regex(R"((?s).*b)").is_full_match(t.spaces_b));
        EXPECT_EQ(Regex("\n{3,}").replace_all(t.newlines, "\n\n"), "\n\n");
        EXPECT_EQ(Regex(R"([^\S\n]+)").replace_all(t.spaces_line, ""), "\n");
        EXPECT_EQ(Regex(R"((\w)\s*$)").search(t.words_spaces)->str(1), "d");
    };
    const test::Growth growth = test::growth_on_quadrupling(make_texts, work, std::size_t{1} << 16);
    EXPECT_LT(growth.ratio, 10.0) << growth;
}

// Deep but finite backtracking (one backtracking point per character) completes on a megabyte and
// stays linear there. The interpreter keeps a frame per backtracking point on the heap, about 340
// bytes a character: 340 MB for the megabyte. Frames past 32 MiB (subjects past about 96 KiB) used
// to come fresh from the kernel on every run, and their pages cost a hundred times the matching
// itself on some machines, under load more on the larger run than on the smaller. The heap keeps
// them here, so the runs after the first measure the matching alone. The megabyte's cost per
// character is compared with that of 16 KiB, measured in turns in the same run: linear matching
// costs about the same per character at both (a little more on the megabyte, whose frames do not
// stay in the caches), quadratic matching 64 times as much; the bound leaves ten times for a
// loaded machine.
TEST(Regex, DeepBacktrackingOnAMegabyteCompletesAndStaysLinear) {
    const auto letters = [](std::size_t size) { return std::string(size, 'a'); };
    const Regex alternation("(a|b)*");
    const auto work = [&](const std::string& text) { EXPECT_TRUE(alternation.is_full_match(text)); };
    // Must be a named object created before the measurement: an unnamed temporary would be gone by
    // the end of this statement.
    const test::LargeBlocksKeptInHeap kept;
    const test::Growth growth = test::growth_between(letters, work, std::size_t{1} << 14, std::size_t{1} << 20, 5);
    EXPECT_LT(growth.per_unit_ratio, 10.0) << growth;
}

TEST(Regex, CheckedSubjectLoopsAgreeWithFindIterAndStayLinear) {
    const auto words_of = [](std::size_t count) { return test::repeat("w\xC3\xA9rd ", count); };
    const std::string words = words_of(std::size_t{1} << 16);
    const Regex word(R"(\w+)");
    // The subject is checked once, not again for each search from a position.
    const auto count_words = [&](const std::string& text) {
        const CheckedSubject subject(text);
        std::size_t found = 0;
        for (std::size_t pos = 0;;) {
            const auto m = word.search(subject, pos);
            if (!m) break;
            ++found;
            // The loop ends because \w+ takes at least one character, so pos always moves on. A
            // pattern that can match empty text would stay in place for ever.
            pos = m->end();
        }
        return found;
    };
    // Sizes are in words here. Checking the whole text again for each word would make four times
    // the words cost about sixteen times as much.
    const test::Growth growth = test::growth_on_quadrupling(words_of, count_words, std::size_t{1} << 15);
    EXPECT_LT(growth.ratio, 10.0) << growth;
    const CheckedSubject subject(words);
    EXPECT_EQ(count_words(words), word.find_iter(words).size());
    // With 6 bytes to a word, byte 6 starts the second word and byte 5 is the space before it;
    // byte 2, used below, is the second half of é.
    EXPECT_TRUE(word.match(subject, 6));
    EXPECT_FALSE(word.match(subject, 5));
    EXPECT_TRUE(Regex(R"((\w+ )+)").full_match(subject));
    EXPECT_THROW(word.search(subject, 2), RegexError);  // inside a character
    try {
        CheckedSubject bad("ok\xFF");
        ADD_FAILURE();
    } catch (const RegexError& e) {
        EXPECT_EQ(std::string(e.what()), "invalid UTF-8 in regex subject at byte 2");
    }
}

TEST(Regex, CatastrophicBacktrackingIsAnErrorNotAHang) {
    // Without the match limit 160 letters would take 2^120 times as long as 40.
    const auto letters = [](std::size_t size) { return std::string(size, 'a') + "!"; };
    // The final "!" makes $ fail, so the engine goes through the ways to share the letters between
    // the two pluses. Giving up must surface as an error, since an empty result would claim that
    // there is no match.
    const auto work = [](const std::string& text) { EXPECT_THROW(Regex("(a+)+$").search(text), RegexError); };
    const test::Growth growth = test::growth_on_quadrupling(letters, work, 40);
    EXPECT_LT(growth.ratio, 10.0) << growth;
}

TEST(Regex, SharedAcrossThreads) {
    static const Regex kWord(R"(\w+)");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Threads only count failures; the check itself runs once, after the joins.
                if (find_all(kWord, "one two \xC3\xA9t\xC3\xA9").size() != 3) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace irvo
