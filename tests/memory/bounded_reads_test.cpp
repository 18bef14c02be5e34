// The tests that read a message (acknowledgement, recall gate, embedding text, query tokens and
// their overlap with recalled chunks) give what they gave when they read all of it, on edge inputs
// and on many random ones, and the gates read only the ends of a long message.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/memory/query_token_runs.h"
#include "common/regex/regex.h"
#include "common/regex/uncalled/uncalled.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/contains_any.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

// ---------------------------------------------------------------------------------------------
// The tests as they read the whole message, for comparison.

bool whole_ack(std::string_view s) {
    static constexpr std::u32string_view kSymbols = U"\U0001F44D\U0001F44C\u2705\U0001F64F\U0001F642\U0001F60E!.";
    const std::string text = collapse_white_space(to_lower(trim(s)));
    if (text.empty()) return true;
    if (std::find(ACK_WORDS.begin(), ACK_WORDS.end(), text) != ACK_WORDS.end()) return true;
    // Counts code points, not bytes: three thumbs-up signs take twelve bytes and still pass, while
    // a fourth one, or "....", fails.
    const std::u32string chars = to_u32(text);
    return chars.size() <= 3 && std::all_of(chars.begin(), chars.end(),
                                            [](char32_t c) { return kSymbols.find(c) != std::u32string_view::npos; });
}

bool whole_recall_gate(std::string_view user_text) {
    static constexpr std::array<std::string_view, 11> kPhrases = {"remember",
                                                                  "recall",
                                                                  "what did we",
                                                                  "last time",
                                                                  "previous",
                                                                  "earlier",
                                                                  "we decided",
                                                                  "we agreed",
                                                                  "you said",
                                                                  "resume",
                                                                  "continue where we left off"};
    const std::string text = trim(user_text);
    if (whole_ack(text)) return false;
    if (contains_any(to_lower(text), kPhrases)) return true;
    return text.find('?') != std::string::npos || cp_length(text) > 19;
}

// The reference for embedding_input_text. The order matters: malformed bytes are replaced first,
// then control characters go, and only then are the ends trimmed, so blanks hidden behind a
// control character are trimmed too and the length is that of the cleaned text.
std::string whole_embedding_input(std::string_view text) {
    std::string cleaned;
    for (const char c : decode_utf8_replace(text)) {
        const auto b = static_cast<unsigned char>(c);
        // Tab, line feed and carriage return stay. Bytes from 0x80 up pass as well, so multi-byte
        // characters are never torn apart.
        if (!(b <= 0x08 || b == 0x0B || b == 0x0C || (b >= 0x0E && b <= 0x1F) || b == 0x7F)) cleaned.push_back(c);
    }
    cleaned = trim(cleaned);
    // Exactly 8000 characters are kept whole. At 8001 the first 5200 and the last 2800 remain, so
    // one character is dropped; since those two add up to 8000, head and tail cannot overlap.
    if (cp_length(cleaned) > 8000) {
        cleaned = cp_prefix(cleaned, 5200) + "\n\n[...TRUNCATED FOR EMBEDDING...]\n\n" + cp_slice(cleaned, -2800);
    }
    return cleaned;
}

std::set<std::string> whole_query_tokens(std::string_view q) {
    static const Regex kToken("[a-z0-9]{3,}");
    std::set<std::string> tokens;
    for (std::string& run : find_all(kToken, to_lower(decode_utf8_replace(q)))) {
        if (std::find(kStopwords.begin(), kStopwords.end(), run) == kStopwords.end()) tokens.insert(std::move(run));
    }
    return tokens;
}

// A token matches anywhere in the snippet, also inside a longer word. With no tokens the answer is
// false.
bool whole_overlap(const std::set<std::string>& tokens, std::string_view snippet) {
    const std::string lowered = to_lower(decode_utf8_replace(snippet));
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](const std::string& token) { return lowered.find(token) != std::string::npos; });
}

// ---------------------------------------------------------------------------------------------
// Inputs

// Pieces random texts are made of: letters of both cases, digits, stop words, blanks of several
// kinds, control characters, multi-byte characters (two, three and four bytes), the two
// characters that lower-case to ASCII letters (KELVIN SIGN, capital I with dot above), sigma,
// acknowledgement symbols, malformed bytes and truncated sequences.
const std::vector<std::string>& pieces() {
    static const std::vector<std::string> all = {
        "a",      "B",          "z",      "Q",      "7",    "0",        "abc",  "THE",    "the",
        "with",   "Tides",      "x1y2",   " ",      "  ",   "\t",       "\n",   "\r",     "\u00a0",
        "\u3000", "\u2028",     "\u0085", "\x01",   "\x1f", "\x7f",     "\x0b", "\u00e9", "\u00c9",
        "\u4e2d", "\U0001F44D", "\u2705", "!",      ".",    "?",        "%",    "_",      "\\",
        "\u212a", "\u0130",     "\u03a3", "\u00df", "\xff", "\xe2\x84", "\xc3", "\x80",   "\xf0\x9f\x91",
        "ok",     "OK",         "thanks", "got",    "it"};
    return all;
}

// Neighbouring pieces can combine into something new: "\xc3" followed by "\x80" is a valid
// two-byte character, and "a" next to "7" lengthens a run. The texts therefore cover more than the
// pieces do singly.
std::string random_text(std::mt19937& rng, std::size_t pieces_count) {
    std::uniform_int_distribution<std::size_t> pick(0, pieces().size() - 1);
    std::string text;
    for (std::size_t i = 0; i < pieces_count; ++i) text += pieces()[pick(rng)];
    return text;
}

// ---------------------------------------------------------------------------------------------

TEST(BoundedReads, GatesAnswerAsWhenTheyReadTheWholeMessage) {
    // Long enough that a gate stopping after a fixed number of bytes would miss the word behind
    // the blanks: "got", the blanks and "it" must still be judged as "got it".
    const std::string long_blank(100000, ' ');
    const std::vector<std::string> edges = {
        "",
        " ",
        "ok",
        " OK ",
        "got" + long_blank + "it",
        "got" + long_blank + "it" + long_blank + "x",
        "cool   thanks",
        "cool thanks!",
        "cool thanksx",
        "sounds good",
        "\u3000Sounds\u00a0Good\u2029",
        "\U0001F44D",
        "\U0001F44D\U0001F44D\U0001F44D",
        "\U0001F44D\U0001F44D\U0001F44D\U0001F44D",
        "!!!",
        "....",
        "\u0130\u0130\u0130\u0130\u0130\u0130",
        "\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130",
        "I bought a red bike",
        "I bought a red bikes",
        "I bought  a red bike",
        "why?",
        "what did we",
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
        "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
        "\xff\xfe",
        "ok\xff",
        std::string(5, '\xff'),
        long_blank,
        "thanks" + long_blank,
        long_blank + "?",
        "a" + long_blank + "b" + long_blank + "c",
        "remember" + std::string(3 << 20, 'x')};
    for (const std::string& text : edges) {
        EXPECT_EQ(_is_ack_message(text), whole_ack(text)) << "'" << text.substr(0, 80) << "'";
        EXPECT_EQ(_should_use_vector_recall(text), whole_recall_gate(text)) << "'" << text.substr(0, 80) << "'";
    }
    // The fixed seed repeats the same texts with the same standard library, so a failing case can
    // be run again. Up to 14 pieces put the texts on both sides of the 3 and 19 character limits.
    std::mt19937 rng(20261216);
    for (int i = 0; i < 20000; ++i) {
        const std::string text = random_text(rng, std::uniform_int_distribution<std::size_t>(0, 14)(rng));
        ASSERT_EQ(_is_ack_message(text), whole_ack(text)) << "'" << text << "'";
        ASSERT_EQ(_should_use_vector_recall(text), whole_recall_gate(text)) << "'" << text << "'";
    }
}

// A text whose middle lies on pages that cannot be read: a test that reads it crashes.
class TextWithHole {
public:
    // Lays out three pages: the head ends flush with the first, the second becomes unreadable, and
    // the tail starts the third. With 4096-byte pages a head of 12 bytes starts at offset 4084,
    // and a one-byte tail makes the text 12 + 4096 + 1 = 4109 bytes long. Head and tail must each
    // fit in one page, or the copies run outside the mapping.
    TextWithHole(std::string_view head, std::string_view tail)
        : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        size_ = 3 * page_;
        memory_ = static_cast<char*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // mmap reports failure as MAP_FAILED, not as null. Throwing here skips the destructor,
        // which is right because there is nothing to unmap.
        if (memory_ == MAP_FAILED) throw std::runtime_error("mmap failed");
        std::memset(memory_, 'x', size_);
        std::memcpy(memory_ + page_ - head.size(), head.data(), head.size());
        std::memcpy(memory_ + 2 * page_, tail.data(), tail.size());
        // Comes after the fill and the copies; writing to the page once it is protected would
        // crash the test itself.
        mprotect(memory_ + page_, page_, PROT_NONE);
        text_ = std::string_view(memory_ + page_ - head.size(), head.size() + page_ + tail.size());
    }
    ~TextWithHole() { munmap(memory_, size_); }
    // A copy would unmap the same pages a second time.
    TextWithHole(const TextWithHole&) = delete;
    TextWithHole& operator=(const TextWithHole&) = delete;
    // The view points into the mapping and must not be used after this object is gone.
    std::string_view text() const { return text_; }

private:
    std::size_t page_;
    std::size_t size_ = 0;
    char* memory_ = nullptr;
    std::string_view text_;
};

TEST(BoundedReads, TheGatesReadALongMessageOnlyAtItsEnds) {
    // Blanks at both ends make the gates trim on each side of the hole. The head alone has more
    // than 19 characters, which settles the recall gate without a search for phrases in the
    // middle.
    const TextWithHole message("  Here is the whole log of last night's run ", "and that is all, thanks.  ");
    EXPECT_FALSE(_is_ack_message(message.text()));
    EXPECT_TRUE(_should_use_vector_recall(message.text()));
    const TextWithHole starts_as_ack("thanks a lot", ".");  // twelve characters decide
    EXPECT_FALSE(_is_ack_message(starts_as_ack.text()));
}

TEST(BoundedReads, EmbeddingTextKeepsHeadAndTailAsWhenTheWholeTextWasCleaned) {
    std::vector<std::string> edges;
    // The lengths sit around the 8000 limit, with 20000 well past it. Units of one to four bytes
    // keep character and byte positions apart: the head cut lies at byte 5200 for "a" but at 20800
    // for the thumbs-up sign.
    for (const std::size_t chars : {7999, 8000, 8001, 8002, 20000}) {
        for (const std::string& unit :
             {std::string("a"), std::string("\u00e9"), std::string("\u4e2d"), std::string("\U0001F44D")}) {
            std::string text;
            for (std::size_t i = 0; i < chars; ++i) text += unit;
            edges.push_back(text);
            edges.push_back(" \x01\t" + text + "\x7f\n\u3000");  // control characters and blanks at the ends
            std::string marked = text;                           // control characters right at the cuts
            marked.insert(unit.size() * 5200, "\x01\x02");
            // Counted from the end, so the two bytes just inserted further forward do not shift it
            // away from the tail cut, for texts of 8000 characters or more.
            marked.insert(marked.size() - unit.size() * 2800, "\x1f");
            edges.push_back(marked);
            // The replacements for the two malformed bytes become characters 5200 and 5201, so the
            // head cut falls between them. The next case puts a truncated sequence where the tail
            // begins.
            edges.push_back(text.substr(0, unit.size() * 5199) + "\xff\xfe" + text.substr(unit.size() * 5199));
            edges.push_back(text.substr(0, text.size() - unit.size() * 2799) + "\xe2\x84" +
                            text.substr(text.size() - unit.size() * 2799));
            // The 3000 blanks push even the 7999-character text past the limit, to 10999, so it is
            // shortened as well.
            edges.push_back(text.substr(0, unit.size() * 5200) + std::string(3000, ' ') +
                            text.substr(unit.size() * 5200));  // blanks inside count
        }
    }
    // Texts that clean down to little or nothing. The last literal is split because "\x01b" would
    // be read as the single escape 0x1B.
    edges.insert(edges.end(), {"", " ", "\x01\x02", " \x7f ", "\xff", "\x80\x80",
                               "a\x01"
                               "b"});
    for (const std::string& text : edges) {
        ASSERT_EQ(embedding_input_text(text), whole_embedding_input(text)) << text.size() << " bytes";
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        // The range gives texts both below and above the 8000-character limit, so the unshortened
        // and the shortened result are compared.
        const std::string text = random_text(rng, std::uniform_int_distribution<std::size_t>(2000, 12000)(rng));
        const std::string bounded = embedding_input_text(text);
        const std::string whole = whole_embedding_input(text);
        // The form with four iterators stops at the end of the shorter string, so results of
        // different length are compared without reading past either.
        const auto differ = std::mismatch(bounded.begin(), bounded.end(), whole.begin(), whole.end());
        ASSERT_TRUE(bounded == whole) << "case " << i << ": " << bounded.size() << " and " << whole.size()
                                      << " bytes, from byte " << (differ.first - bounded.begin()) << ": '"
                                      << std::string(differ.first, bounded.end()).substr(0, 40) << "' against '"
                                      << std::string(differ.second, whole.end()).substr(0, 40) << "' text starts "
                                      << ::testing::PrintToString(text.substr(0, 30)) << " ends "
                                      << ::testing::PrintToString(text.substr(text.size() - 30));
    }
}

TEST(BoundedReads, QueryTokensAreTheRegexRunsOfTheLowerCasedText) {
    const std::vector<std::string> edges = {"",
                                            "ab",
                                            "abc",
                                            "ABC def THE the",
                                            "\u212aelvin",
                                            "\u0130stanbul",
                                            "x\u0130yz",
                                            "ab\u212a",
                                            "ÉTÉ été",
                                            "caf\u00e9s",
                                            "abc\xff"
                                            "def",
                                            "abc\xe2\x84\xaa"
                                            "de",
                                            "abc\xe2\x84"
                                            "def",
                                            "run_of-words:and.more",
                                            "12 345 6789",
                                            "I'm im i'm your you're"};
    for (const std::string& text : edges) {
        EXPECT_EQ(_query_tokens(text), whole_query_tokens(text)) << "'" << text << "'";
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = random_text(rng, std::uniform_int_distribution<std::size_t>(0, 60)(rng));
        ASSERT_EQ(_query_tokens(text), whole_query_tokens(text)) << "'" << text << "'";
    }
}

// Every character lower-cases to ASCII letters or digits only as the token walk says.
TEST(BoundedReads, OnlyKelvinAndDottedCapitalILowerCaseToAsciiLetters) {
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates are no characters of their own and have no valid UTF-8 form.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // The letters around the character show whether it joins or splits: KELVIN SIGN gives the
        // single run "abkcd", while a character without ASCII letters in its lower case leaves
        // "ab" and "cd".
        std::string text = "ab";
        append_utf8(text, c);
        text += "cd";
        std::vector<std::string> walked;
        for_each_token_run(text, SIZE_MAX - 1, [&](std::string_view run) {
            walked.emplace_back(run);
            return true;
        });
        // Matches runs of any length, unlike the token pattern, because the walk also reports runs
        // shorter than three.
        static const Regex kRun("[a-z0-9]+");
        ASSERT_EQ(walked, find_all(kRun, to_lower(text))) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(BoundedReads, TokenOverlapsOfALongQueryAreThoseOfEachTokenInEachSnippet) {
    std::mt19937 rng(3);
    const std::string padding(70 * 1024, ' ');  // past the length below which tokens are looked up one by one
    for (int i = 0; i < 200; ++i) {
        std::vector<std::string> snippets;
        for (int s = 0; s < 8; ++s)
            snippets.push_back(random_text(rng, std::uniform_int_distribution<std::size_t>(0, 40)(rng)));
        snippets.push_back("(keyword match) " + random_text(rng, 10));
        snippets.push_back(std::string(3000, 'a'));  // one long run
        snippets.push_back("");
        // The padding sits between two random parts, so the query has tokens at both of its far
        // ends, while the blanks themselves add none.
        const std::string query = random_text(rng, std::uniform_int_distribution<std::size_t>(0, 30)(rng)) + padding +
                                  random_text(rng, std::uniform_int_distribution<std::size_t>(0, 30)(rng));
        const std::set<std::string> tokens = whole_query_tokens(query);
        // The views refer to the strings in snippets, which must stay unchanged during the call.
        const std::vector<bool> overlaps =
            token_overlaps(query, std::vector<std::string_view>(snippets.begin(), snippets.end()));
        // Stops the test before the loop could index past a result that is too short.
        ASSERT_EQ(overlaps.size(), snippets.size());
        for (std::size_t s = 0; s < snippets.size(); ++s) {
            ASSERT_EQ(overlaps[s], whole_overlap(tokens, snippets[s]))
                << "case " << i << ", snippet '" << snippets[s].substr(0, 60) << "'";
        }
    }
    // A query token longer than any run of the snippets, and one that is a stop word.
    const std::string query = padding + "Abcdefghijk the WITH";
    // The query token has eleven characters and the first snippet's run only the first ten of
    // them, so it fails. The second snippet holds nothing but stop words, which are no tokens. The
    // third contains the token once lower-cased, inside a longer run.
    EXPECT_EQ(token_overlaps(query, {"xx abcdefghij xx", "the with", "ABCDEFGHIJKL"}),
              (std::vector<bool>{false, false, true}));
}

}  // namespace
}  // namespace irvo::memory
