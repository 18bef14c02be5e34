/*
 * Checks how route_scope sorts a message into FILE, WEB, BOTH or NONE by the hint phrases and
 * document file names in it. Tables of hints are tried alone, in variants and in pairs, and fixed
 * examples mark near misses. Long messages are compared with their short form, and random texts
 * with a plain regular expression.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/routing/routing.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"
#include "tests/routing/random_text.h"
#include "tests/support/ascii_upper.h"

namespace {

using irvo::routing::route_scope;
using irvo::test::ascii_upper;

// Some entries contain others, as "deep scan" contains "scan". The tests see the resulting label
// and not which hint matched, so dropping a longer hint from the router may go unnoticed here.
constexpr std::string_view kFileHints[] = {"pdf",
                                           "document",
                                           "file",
                                           "files",
                                           "attachment",
                                           "in the file",
                                           "in the document",
                                           "in the pdf",
                                           "in my pdf",
                                           "in the doc",
                                           "in the docx",
                                           "in my uploads",
                                           "in the uploads",
                                           "in this project",
                                           "project files",
                                           "where does it say",
                                           "show me where",
                                           "quote",
                                           "cite",
                                           "scan",
                                           "deep scan"};

// The address beginnings count as hints too, so a bare link gives WEB without any other word.
constexpr std::string_view kWebHints[] = {"on the web", "on the internet", "online",   "google",    "news",
                                          "articles",   "sources",         "case law", "precedent", "court opinions",
                                          "statute",    "regulation",      "latest",   "current",   "today",
                                          "this week",  "http://",         "https://", "www."};

// Each hint alone, in capitals, padded with Unicode white space and inside a sentence.
void expect_every_variant(std::string_view hint, std::string_view scope) {
    const std::string h(hint);
    // The padding is a no-break space and a tab in front, a newline and an ideographic space
    // (U+3000) behind. The last variant puts punctuation right after the hint, which must not hide
    // it.
    for (const std::string& text : {h, ascii_upper(h), "\xC2\xA0\t" + h + "\n\xE3\x80\x80", "tell me: " + h + "?"}) {
        EXPECT_EQ(route_scope(text), scope) << "'" << text << "'";
    }
}

TEST(RouteScope, EveryFileHintGivesFile) {
    for (const std::string_view hint : kFileHints) expect_every_variant(hint, "FILE");
}

TEST(RouteScope, EveryWebHintGivesWeb) {
    for (const std::string_view hint : kWebHints) expect_every_variant(hint, "WEB");
}

TEST(RouteScope, FileAndWebTogetherGiveBoth) {
    // Each of the 21 file hints meets each of the 19 web hints. The web hint stands first, so a
    // search that stopped at the first kind found would not answer BOTH.
    for (const std::string_view file_hint : kFileHints) {
        for (const std::string_view web_hint : kWebHints) {
            const std::string text = std::string(web_hint) + " and " + std::string(file_hint);
            EXPECT_EQ(route_scope(text), "BOTH") << "'" << text << "'";
        }
    }
}

TEST(RouteScope, Examples) {
    // Hints match inside longer words: "profile" holds "file", "excited" holds "cite" and
    // "newsletter" holds "news". Blanks inside a phrase must match exactly, so "on the  web" with
    // two spaces gives NONE. A link to a .pdf counts for both sides, once for its beginning and
    // once for "pdf".
    const struct {
        std::string_view text;
        std::string_view scope;
    } cases[] = {
        {"", "NONE"},
        {" \t\n\xC2\xA0\xE3\x80\x80", "NONE"},
        {"hello there", "NONE"},
        {"summarize notes.md", "FILE"},
        {"what does budget.xlsx say", "NONE"},
        {"deep scan the contract", "FILE"},
        {"scanner settings", "FILE"},
        {"my profile", "FILE"},
        {"I am so excited", "FILE"},
        {"any newsletter ideas", "WEB"},
        {"latest news in the pdf", "BOTH"},
        {"search for flights", "NONE"},
        {"https://example.org/a.pdf", "BOTH"},
        {"Visit WWW.EXAMPLE.ORG", "WEB"},
        // Near misses of the hint words.
        {"pd f", "NONE"},
        {"fi le", "NONE"},
        {"docu ment", "NONE"},
        {"qoute this", "NONE"},
        {"s can", "NONE"},
        {"on the  web", "NONE"},
        {"goo gle", "NONE"},
        {"www,example", "NONE"},
        {"http:/x", "NONE"},
        // The ligature "ﬁ" is one character and does not lower-case into "fi".
        {"my \xEF\xAC\x81le", "NONE"},
        // Full-width letters are other characters.
        {"\xEF\xBD\x90\xEF\xBD\x84\xEF\xBD\x86", "NONE"},
        {"N\xC3\x89WS", "NONE"},  // "NÉWS"
    };
    for (const auto& c : cases) {
        // The text is printed in quotes so that blanks at its ends can be seen in a failure.
        EXPECT_EQ(route_scope(c.text), c.scope) << "'" << c.text << "'";
    }
}

TEST(RouteScope, DocumentFileNames) {
    // None of these names holds a hint word, so the label rests on the extension. A listed
    // extension must end at a word boundary: "notes.md5" runs on and fails, while the comma in
    // "data.csv," ends it. The name needs a word character too, which is why "x-.md" counts and
    // "--.md" does not.
    const struct {
        std::string_view text;
        std::string_view scope;
    } cases[] = {
        {"notes.md", "FILE"},
        {"NOTES.MD", "FILE"},
        {"plan.docx", "FILE"},
        {"readme.txt", "FILE"},
        {"data.csv,", "FILE"},
        {"a.json", "FILE"},
        {"config.yaml!", "FILE"},
        {"CONFIG.YML", "FILE"},
        {"report_v2-final.md", "FILE"},
        {"r\xC3\xA9sum\xC3\xA9.md", "FILE"},                   // word characters of any script
        {"\xE3\x83\x8E\xE3\x83\xBC\xE3\x83\x88.csv", "FILE"},  // "ノート.csv"
        {"x-.md", "FILE"},
        {"(notes.md)", "FILE"},
        {"notes.mdx", "NONE"},
        {"notes.md5", "NONE"},
        {"notes.m d", "NONE"},
        {"notes .md", "NONE"},
        {".md", "NONE"},
        {"--.md", "NONE"},
        {"budget.xlsx", "NONE"},
        {"notes.md\xC3\xA9", "NONE"},  // "notes.mdé": no word boundary after the extension
    };
    for (const auto& c : cases) {
        EXPECT_EQ(route_scope(c.text), c.scope) << "'" << c.text << "'";
    }
}

// A long message is searched a piece at a time: its scope is the one of the same words alone,
// wherever they fall against the pieces.
TEST(RouteScope, LongMessagesScopeAsTheirWords) {
    std::string filler;
    // The filler holds no hint and no file name; "4" and the ".5" numbers test that a dot alone is
    // not enough. It is plain ASCII, so cutting it at any byte cannot split a character.
    while (filler.size() < 300 * 1024)
        filler += "The quarterly figures of region 4 went up. Then " + std::to_string(filler.size() % 97) + ".5 more; ";
    // Some entries change their byte length in lower case: the Kelvin sign has three bytes and
    // becomes a one-byte "k". Positions in the lowered text then differ from those in the
    // original, which matters when a long text is cut into pieces.
    const std::string_view words[] = {"ON THE WEB",
                                      "PROJECT FILES",
                                      "Deep Scan",
                                      "report.PDF",
                                      "notes.\xC5\xBF"
                                      "md",                 // ſ
                                      "a.\xE2\x84\xAA",     // Kelvin sign
                                      "\xC4\xB0N THE PDF",  // İ
                                      "WHERE DOES IT SAY",
                                      "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 news",
                                      "stra\xC3\x9F"
                                      "e online",
                                      "nothing here"};
    for (const std::string_view word : words) {
        // The expected label comes from the same function on the short text, so this test checks
        // agreement and not the label itself.
        const std::string_view scope = route_scope(word);
        // A space goes in before the word, so it starts at 1001, 262140 and 262144. The second
        // start lets a longer word run across the 256 KiB mark (262144), and the third puts its
        // first byte exactly on it.
        for (const std::size_t at : {std::size_t{1000}, std::size_t{256 * 1024 - 5}, std::size_t{256 * 1024 - 1}}) {
            const std::string text = filler.substr(0, at) + " " + std::string(word) + " " + filler;
            EXPECT_EQ(route_scope(text), scope) << word << " at " << at;
        }
    }
}

// Texts that hold no hint word: their scope comes from the file-name expression alone.
TEST(RouteScope, FileNamesAgreeWithThePlainExpression) {
    // Static, so the expression is compiled once. Any listed extension counts if a word boundary
    // stands on both sides of the whole name.
    static const irvo::Regex plain(R"re(\b([\w\-]+\.(?:pdf|docx|txt|md|csv|json|yaml|yml))\b)re",
                                   irvo::Regex::kIgnoreCase);
    // "pdf" is missing from the pieces on purpose of the comparison: it is a hint by itself and
    // would give FILE without a file name. The 3 is the seed, not the number of pieces, which
    // stays at the default of up to twelve.
    routing_test::RandomText random({"a", "-", ".", "md", "txt", "csv", "json", "yaml", "yml", "docx", "x", "1", "_",
                                     " ", "\xC3\xA9", "MD", "\xC3\x9F"},
                                    3);
    for (int sample = 0; sample < 30000; ++sample) {
        const std::string text = random.next();
        // The expression sees the text trimmed and in lower case; "MD" and "md" must come out
        // alike, and "é" and "ß" count as word characters beside an extension.
        const bool file = plain.contains_match(irvo::to_lower(irvo::trim(text)));
        // ASSERT ends the test at the first difference, which keeps one mistake from printing
        // thousands of failures.
        ASSERT_EQ(route_scope(text), file ? "FILE" : "NONE") << "'" << text << "'";
    }
}

}  // namespace
