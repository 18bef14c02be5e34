#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/memory/bpe_ranks.h"
#include "tarvel/memory/byte_pair_merge.h"
#include "tarvel/memory/cl100k_ranks.h"
#include "tarvel/memory/cl100k_splitter.h"
#include "tarvel/memory/memory.h"
#include "common/base64/base64.h"
#include "common/files/files.h"
#include "common/json/json.h"
#include "common/process/process.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "tests/support/cpu_time.h"
#include "tests/support/repeat.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tokens.h"

namespace {

namespace fs = std::filesystem;
using irvo::memory::decode;
using irvo::memory::encode;
using irvo::memory::test::decode;
using irvo::test::repeat;
using irvo::test::repeat_to_size;
using Tokens = std::vector<std::uint32_t>;

const fs::path kRanksFile = fs::path(IRVO_BINARY_DIR) / "data" / "cl100k_base.tiktoken";
const fs::path kNpmFolder = fs::path(IRVO_BINARY_DIR) / "npm";
const fs::path kTestFolder = fs::path(IRVO_SOURCE_DIR) / "tests" / "memory";

class Cl100kTokenizer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // An outside setting wins, so that the tests can run against another rank file.
        ::setenv("IRVO_TOKENIZER_DATA", kRanksFile.c_str(), 0);
    }
    void SetUp() override {
        const char* data = std::getenv("IRVO_TOKENIZER_DATA");
        ASSERT_TRUE(fs::exists(data)) << data << " is missing: run bash scripts/tokenizer-data.sh " << IRVO_BINARY_DIR;
    }
};

// CPU time of this thread, so that other tests running at the same time do not count.
double seconds_to_encode(const std::string& text, Tokens& tokens) {
    return irvo::test::thread_cpu_seconds_of([&] { tokens = encode(text); });
}

TEST_F(Cl100kTokenizer, MatchesJsTiktokenOnFixtureAndRoundTrips) {
    const irvo::Json cases = irvo::parse_json(irvo::read_file_bytes(kTestFolder / "fixtures" / "cl100k_cases.json"));
    ASSERT_GT(cases.size(), 50u);
    for (const auto& item : cases) {
        const std::string text = item.at("text").get<std::string>();
        const Tokens expected = item.at("tokens").get<Tokens>();
        const Tokens tokens = encode(text);
        EXPECT_EQ(tokens, expected) << irvo::py_repr(text);
        EXPECT_EQ(decode(tokens), text) << irvo::py_repr(text);
    }
}

TEST_F(Cl100kTokenizer, WindowsThatCutCharactersDecodeToReplacementCharacters) {
    // "👨" is F0 9F 91 A8 and ZWJ is E2 80 8D; the vocabulary splits them over several tokens.
    const std::string family = "\xF0\x9F\x91\xA8\u200D\xF0\x9F\x91\xA9";
    const Tokens tokens = encode(family);
    ASSERT_EQ(tokens, (Tokens{9468, 239, 101, 378, 235, 9468, 239, 102}));
    const std::string fffd = "\uFFFD";
    struct Window {
        std::size_t begin, end;
        std::string text;
    };
    const Window windows[] = {
        {0, 1, fffd},                       // F0 9F: one cut sequence
        {0, 2, fffd},                       // F0 9F 91
        {1, 3, fffd + fffd},                // 91 A8: two stray continuation bytes
        {2, 4, fffd + fffd},                // A8 E2 80: stray byte, cut sequence
        {2, 5, fffd + "\u200D"},            // A8 E2 80 8D: stray byte, whole ZWJ
        {3, 5, "\u200D"},                   // E2 80 8D: whole
        {0, 4, "\xF0\x9F\x91\xA8" + fffd},  // the man, then the cut ZWJ
        {4, 8, fffd + "\xF0\x9F\x91\xA9"},  // stray 8D, then the woman
        {3, 3, ""},
    };
    for (const auto& window : windows) {
        EXPECT_EQ(decode(tokens, window.begin, window.end), window.text)
            << "[" << window.begin << ", " << window.end << ")";
    }
    // Every window of a mixed text decodes to valid UTF-8.
    const Tokens mixed = encode("日本語 😀 café 👍🏽 Привет");
    for (std::size_t begin = 0; begin <= mixed.size(); ++begin) {
        for (std::size_t end = begin; end <= mixed.size(); ++end) {
            EXPECT_TRUE(irvo::is_valid_utf8(decode(mixed, begin, end)));
        }
    }
}

TEST_F(Cl100kTokenizer, RefusesBadWindowsAndUnknownTokens) {
    const Tokens tokens = encode("hello world");
    EXPECT_THROW(decode(tokens, 2, 1), std::out_of_range);
    EXPECT_THROW(decode(tokens, 0, tokens.size() + 1), std::out_of_range);
    for (const std::uint32_t id : {100256u, 100257u, 0xFFFFFFFFu}) {
        EXPECT_THROW(decode(Tokens{id}), std::invalid_argument) << id;
    }
}

TEST_F(Cl100kTokenizer, InvalidUtf8IsRepairedBeforeEncoding) {
    // Each maximal invalid subpart stands for one U+FFFD, as bytes.decode(errors="replace").
    struct Case {
        std::string raw, repaired;
    };
    const Case cases[] = {
        {"ab\xFF"
         "cd",
         "ab\uFFFD"
         "cd"},
        {"price \xE2\x82", "price \uFFFD"},
        {"\xED\xA0\x80 surrogate", "\uFFFD\uFFFD\uFFFD surrogate"},
        {"\xC0\xAF overlong", "\uFFFD\uFFFD overlong"},
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& item : cases) {
        Tokens tokens;
        ASSERT_NO_THROW(tokens = encode(item.raw)) << irvo::py_repr(item.repaired);
        EXPECT_EQ(tokens, encode(item.repaired)) << irvo::py_repr(item.repaired);
        EXPECT_EQ(decode(tokens), item.repaired);
    }
}

TEST_F(Cl100kTokenizer, LongRunsOfOneCharacterEncodeInNearLinearTime) {
    encode("warm up");  // loads the ranks outside the timing
    for (const std::string_view unit : {"a", " ", "\n", "7", "é", "!"}) {
        const std::string text = repeat(unit, (1u << 20) / unit.size());
        Tokens tokens;
        const double seconds = seconds_to_encode(text, tokens);
        EXPECT_LT(seconds, 1.0) << "1 MB of " << irvo::py_repr(std::string(unit)) << ": about 0.02 s expected";
        EXPECT_FALSE(tokens.empty());
        EXPECT_EQ(decode(tokens), text);
    }

    // Merging a long piece whole, as pieces that repeat no short unit are: one megabyte of
    // letters in no order, and a megabyte of blanks given straight to the merge.
    std::mt19937 random(5);
    std::string letters(1u << 20, 'a');
    for (char& c : letters) {
        c = static_cast<char>('a' + random() % 26);
    }
    Tokens tokens;
    EXPECT_LT(seconds_to_encode(letters, tokens), 3.0) << "about 0.2 s expected";
    EXPECT_EQ(decode(tokens), letters);
    const std::string blanks(1u << 20, ' ');
    tokens.clear();
    const double seconds = irvo::test::thread_cpu_seconds_of(
        [&] { irvo::memory::byte_pair_encode(blanks, irvo::memory::cl100k_ranks(), tokens); });
    EXPECT_LT(seconds, 3.0) << "about 0.2 s expected";
    EXPECT_EQ(decode(tokens), blanks);
}

// Texts mixing what the vocabulary treats differently: words of many scripts, contractions,
// digit runs, punctuation, code, every kind of white space, emoji and long repeats (which take
// the heap merge path). Deterministic for a given seed.
std::vector<std::string> generated_corpus(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    const auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const std::vector<std::string> words = {
        "the",
        "The",
        "quick",
        "memory",
        "recall",
        "don't",
        "I'LL",
        "it's",
        "WE'VE",
        "they'd",
        "can't",
        "naïve",
        "café",
        "Straße",
        "über",
        "Ångström",
        "Привет",
        "мир",
        "Ελληνικά",
        "مرحبا",
        "שלום",
        "नमस्ते",
        "สวัสดี",
        "你好",
        "世界",
        "日本語",
        "カタカナ",
        "ひらがな",
        "한국어",
        "e\u0301",
        "\u0301",
        "x\u0308\u0323",
        "ǅemal",
        "ﬁne",
        "𝐀𝐁𝐂",
        "𠀀𠀁",
        "Ⅻ",
        "½",
        "²",
        "٣٤٥",
        "１２３",
        "'s",
        "'S",
        "'",
        "''",
        "'ll",
        "'LL",
        "<|endoftext|>",
        "<|fim_prefix|>",
        "\uFFFD",
        "int",
        "std::vector<int>",
        "x->y",
        "a==b",
        "i++",
        "/* c */",
        "// note",
        "#include",
        "0x7F",
        "3.14",
        "-1e9",
        "1,000",
        "$PATH",
        "@user",
        "#tag",
        "https://example.org/a?b=c",
        "C:\\dir\\file.txt",
        "😀",
        "👍🏽",
        "👨‍👩‍👧",
        "🇩🇪",
        "❤️",
        "✨",
        "…",
        "—",
        "«»",
        "“quoted”",
        "¿Qué?",
        "¡Sí!",
        "™",
        "€100",
        "£5",
    };
    const std::vector<std::string> spaces = {
        " ",      "  ",     "   ",    "\t",     "\n", "\n\n", "\r\n",   "\r",     " \n",   "\n ",    "\u00A0", "\u3000",
        "\u2028", "\u2029", "\uFEFF", "\u0085", "\v", "\f",   "\u001C", "\u180E", " \t\n", "\u2003", "\u202F",
    };
    const std::vector<std::string> repeat_units = {"a", " ", "ab", "\n", "é", "日", "😀", "0", "-", "=", "xyz", "\t"};
    std::vector<std::string> corpus;
    corpus.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
        std::string text;
        const std::size_t parts = 1 + below(60);
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t kind = below(40);
            if (kind < 18) {
                text += words[below(words.size())];
            } else if (kind < 28) {
                text += spaces[below(spaces.size())];
            } else if (kind < 32) {
                text += std::to_string(random() % 100000000u);
            } else if (kind < 36) {
                for (std::size_t i = below(12) + 1; i > 0; --i) {
                    text += static_cast<char>(0x21 + below(0x5E));  // printable ASCII
                }
            } else if (kind < 37) {
                // Long pieces; the npm encoder is slow on them, so they stay rare and short.
                text += repeat(repeat_units[below(repeat_units.size())], 1 + below(150));
            } else {
                // Characters from long-established blocks (assigned in every Unicode version
                // that PCRE2 and node may use).
                static const std::pair<char32_t, char32_t> blocks[] = {
                    {0xA0, 0x24F},    {0x370, 0x3FF},   {0x400, 0x4FF},   {0x590, 0x5F4},   {0x600, 0x6FF},
                    {0x900, 0x97F},   {0xE00, 0xE5B},   {0x1E00, 0x1EFF}, {0x2000, 0x206F}, {0x2190, 0x23FF},
                    {0x3040, 0x30FF}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3}, {0xFF00, 0xFFEF}, {0x1F300, 0x1F64F},
                };
                const auto& [low, high] = blocks[below(std::size(blocks))];
                for (std::size_t i = below(8) + 1; i > 0; --i) {
                    irvo::append_utf8(text, static_cast<char32_t>(low + below(high - low + 1)));
                }
            }
        }
        corpus.push_back(std::move(text));
    }
    return corpus;
}

// What the npm encoder js-tiktoken answers for each text: its token ids, and the text of the
// token windows [i, i + window) for i = 0, step, 2 step, ... Empty when node or the package is
// not installed.
std::vector<irvo::Json> npm_reference(const std::vector<std::string>& texts, std::size_t window = 5,
                                      std::size_t step = 3) {
    const std::string node = irvo::which("node");
    if (node.empty() || !fs::exists(kNpmFolder / "node_modules" / "js-tiktoken" / "package.json")) {
        return {};
    }
    irvo::Json input = irvo::Json::object();
    input["texts"] = texts;
    input["window"] = window;
    input["step"] = step;
    const irvo::test::TempFolder folder;
    const fs::path input_file = folder.path() / "texts.json";
    std::ofstream(input_file, std::ios::binary) << irvo::dumps_compact(input);

    irvo::ProcessSpec spec;
    spec.argv = {node, (kTestFolder / "cl100k_reference.mjs").string(), kNpmFolder.string(),
                 std::getenv("IRVO_TOKENIZER_DATA"), input_file.string()};
    spec.timeout = std::chrono::seconds(300);
    const irvo::ProcessResult run = irvo::run_process(spec);
    if (!run.ok()) {
        throw std::runtime_error(std::string(irvo::to_string(run.outcome)) + " " + run.error + "\n" + run.stderr_text);
    }
    const irvo::Json answer = irvo::parse_json(run.stdout_text);
    return std::vector<irvo::Json>(answer.begin(), answer.end());
}

TEST_F(Cl100kTokenizer, MatchesJsTiktokenOnGeneratedCorpus) {
    constexpr std::size_t kWindow = 5;
    constexpr std::size_t kStep = 3;
    const std::vector<std::string> corpus = generated_corpus(20240607, 3000);
    const std::vector<irvo::Json> expected = npm_reference(corpus, kWindow, kStep);
    if (expected.empty()) {
        GTEST_SKIP() << "node or the npm package js-tiktoken in " << kNpmFolder << " is not installed";
    }
    ASSERT_EQ(expected.size(), corpus.size());

    std::size_t total_tokens = 0;
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < corpus.size() && mismatches < 10; ++i) {
        const Tokens tokens = encode(corpus[i]);
        const Tokens reference = expected[i].at("tokens").get<Tokens>();
        total_tokens += tokens.size();
        if (tokens != reference) {
            ++mismatches;
            ADD_FAILURE() << "text " << i << " " << irvo::py_repr(corpus[i]);
            continue;
        }
        const auto& windows = expected[i].at("windows");
        for (std::size_t w = 0, begin = 0; begin < tokens.size(); ++w, begin += kStep) {
            const std::size_t end = std::min(begin + kWindow, tokens.size());
            EXPECT_EQ(decode(tokens, begin, end), windows.at(w).get<std::string>())
                << "text " << i << " window [" << begin << ", " << end << ")";
        }
    }
    EXPECT_GT(total_tokens, 100000u);
}

// A run of white space some twelve million characters long inside a text. The npm encoder is far
// too slow for such a run, but its ids for shorter runs show the rule: a run 1024 characters
// longer gives the same ids with one more block of them (128 blanks are one token, 16 tabs,
// 32 line feeds, ...). So the ids of the long run are those of a short one with that block
// repeated.
TEST_F(Cl100kTokenizer, TwelveMegabyteWhiteSpaceRunsEncodeAsShortRunsShow) {
    constexpr std::size_t kShort = 300;
    constexpr std::size_t kStep = 1024;  // a multiple of every run's cycle
    const std::string units[] = {" ", "\t", "\n", "\r\n", " \t", "\u3000", "\u00A0", " \n"};
    const auto text = [](const std::string& unit, std::size_t times) {
        return "Dear reader," + repeat(unit, times) + "the end.";
    };

    std::vector<std::string> short_texts;
    for (const std::string& unit : units) {
        short_texts.push_back(text(unit, kShort));
        short_texts.push_back(text(unit, kShort + kStep));
    }
    const std::vector<irvo::Json> npm = npm_reference(short_texts);
    for (std::size_t i = 0; i < npm.size(); ++i) {
        ASSERT_EQ(encode(short_texts[i]), npm[i].at("tokens").get<Tokens>()) << irvo::py_repr(short_texts[i]);
    }

    for (std::size_t u = 0; u < std::size(units); ++u) {
        const std::string& unit = units[u];
        const Tokens shorter = encode(short_texts[2 * u]);
        const Tokens longer = encode(short_texts[2 * u + 1]);
        // The block: what the longer run adds where the two first differ.
        std::size_t at = 0;
        while (at < shorter.size() && shorter[at] == longer[at]) {
            ++at;
        }
        const std::size_t added = longer.size() - shorter.size();
        const Tokens block(longer.begin() + static_cast<std::ptrdiff_t>(at),
                           longer.begin() + static_cast<std::ptrdiff_t>(at + added));
        ASSERT_EQ(Tokens(longer.begin() + static_cast<std::ptrdiff_t>(at + added), longer.end()),
                  Tokens(shorter.begin() + static_cast<std::ptrdiff_t>(at), shorter.end()))
            << irvo::py_repr(unit);

        const std::size_t repeats = (12'000'000 / unit.size()) / kStep;
        Tokens expected(shorter.begin(), shorter.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t r = 0; r < repeats; ++r) {
            expected.insert(expected.end(), block.begin(), block.end());
        }
        expected.insert(expected.end(), shorter.begin() + static_cast<std::ptrdiff_t>(at), shorter.end());

        const std::string big = text(unit, kShort + repeats * kStep);
        Tokens tokens;
        ASSERT_NO_THROW(tokens = encode(big)) << irvo::py_repr(unit);
        EXPECT_TRUE(tokens == expected) << irvo::py_repr(unit) << ": " << tokens.size() << " tokens, "
                                        << expected.size() << " expected";
        EXPECT_TRUE(decode(tokens) == big) << irvo::py_repr(unit);
    }
}

// Long pieces that repeat a short unit are encoded from the cycle their first tokens show; the
// ids are those of merging the piece whole, whatever starts or ends the run.
TEST_F(Cl100kTokenizer, LongRepeatingPiecesEncodeAsMergedWhole) {
    const irvo::memory::BpeRanks& ranks = irvo::memory::cl100k_ranks();
    const auto merged_whole = [&](const std::string& text) {
        Tokens tokens;
        irvo::memory::Cl100kSplitter splitter(text);
        std::string_view piece;
        while (splitter.next(piece)) {
            irvo::memory::byte_pair_encode(piece, ranks, tokens);
        }
        return tokens;
    };
    const struct {
        std::string head, unit, tail;
    } runs[] = {
        {"x", " ", "y"},     {"", "\n", ""},    {"!", "\r\n", "."},    {"a", "\t", "b"},
        {"", "\u3000", "z"}, {"x", "a", "y"},   {"Z", "ab", "\u00E9"}, {"", "\u00E9", ""},
        {"", "-", "\n"},     {"\"", "=", "!"},  {"", "xyz", ""},       {"", "\U0001F600", ""},
        {"q", " \n", "w"},   {"", "\n\n ", ""}, {"", "\t\t\n", "r"},   {"", "_*", ""},
    };
    for (const auto& run : runs) {
        for (const std::size_t bytes : {70'001u, 200'003u}) {
            const std::string text = run.head + repeat_to_size(run.unit, bytes) + run.tail;
            EXPECT_TRUE(encode(text) == merged_whole(text)) << irvo::py_repr(run.head) << " " << irvo::py_repr(run.unit)
                                                            << " " << irvo::py_repr(run.tail) << " " << bytes;
        }
    }
}

TEST_F(Cl100kTokenizer, TenMegabyteTextRoundTrips) {
    const std::vector<std::string> corpus = generated_corpus(7, 4000);
    std::string text;
    for (std::size_t i = 0; text.size() < 10u * 1024 * 1024; ++i) {
        text += corpus[i % corpus.size()];
        text += '\n';
    }
    Tokens tokens;
    const double seconds = seconds_to_encode(text, tokens);
    EXPECT_LT(seconds, 20.0) << "about 0.7 s expected";
    EXPECT_GT(tokens.size(), text.size() / 8);
    EXPECT_TRUE(decode(tokens) == text);  // no diff print of 10 MB texts
}

TEST_F(Cl100kTokenizer, ALimitedEncodingIsTheWholeEncodingsStart) {
    std::string corpus_text;
    for (const std::string& text : generated_corpus(11, 300)) corpus_text += text + "\n";
    // A piece of 200 KB of letters (no split inside it) is merged only as far as the wanted
    // tokens can reach.
    std::string letters;
    std::uint32_t state = 12345;
    while (letters.size() < 200 * 1024) {
        state = state * 1103515245u + 12345u;
        letters += static_cast<char>('a' + (state >> 16) % 26);
    }
    for (const std::string& text : {corpus_text, letters, "word " + letters, std::string(300000, ' ') + "x"}) {
        const Tokens whole = encode(text);
        for (const std::size_t limit :
             {std::size_t{0}, std::size_t{1}, std::size_t{100}, std::size_t{5000}, whole.size(), whole.size() + 1}) {
            const Tokens limited = encode(text, limit);
            const Tokens start(whole.begin(),
                               whole.begin() + static_cast<std::ptrdiff_t>(std::min(limit, whole.size())));
            EXPECT_TRUE(limited == start)
                << limit << " of " << whole.size() << " tokens, text of " << text.size() << " bytes";
        }
    }
}

TEST_F(Cl100kTokenizer, ThreadsEncodeConcurrently) {
    const std::vector<std::string> corpus = generated_corpus(99, 200);
    std::vector<Tokens> alone;
    for (const auto& text : corpus) {
        alone.push_back(encode(text));
    }
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (std::size_t t = 0; t < failures.size(); ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < corpus.size(); ++i) {
                if (encode(corpus[(i + t * 25) % corpus.size()]) != alone[(i + t * 25) % corpus.size()]) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const int failed : failures) {
        EXPECT_EQ(failed, 0);
    }
}

TEST(BpeRanksFile, RefusesMalformedRankFiles) {
    std::string bytes_table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        bytes_table += irvo::base64_encode(std::string(1, static_cast<char>(byte))) + " " + std::to_string(byte) + "\n";
    }
    const irvo::memory::BpeRanks ranks = irvo::memory::BpeRanks::parse(bytes_table + "YWI= 256\n", "test");
    EXPECT_EQ(ranks.size(), 257u);
    EXPECT_EQ(ranks.rank_of("ab"), 256u);
    EXPECT_EQ(ranks.rank_of("ba"), irvo::memory::BpeRanks::kNone);
    EXPECT_EQ(ranks.bytes_of(256), "ab");

    const std::string bad[] = {
        "",                          // no token
        "YWI= 0\n",                  // single bytes missing
        bytes_table + "YWI= 257\n",  // rank out of order
        bytes_table + "YWI=256\n",   // no separator
        bytes_table + "!!!! 256\n",  // not base64
        bytes_table + "YQ== 256\n",  // "a" twice
    };
    for (const auto& text : bad) {
        EXPECT_THROW(irvo::memory::BpeRanks::parse(text, "test"), std::runtime_error)
            << irvo::py_repr(text.substr(text.size() > 20 ? text.size() - 20 : 0));
    }
    EXPECT_THROW(irvo::memory::BpeRanks::load("/nonexistent/cl100k_base.tiktoken"), std::runtime_error);
}

}  // namespace
