/*
 * Tests four yes-or-no checks that differ in how they match. looks_like_project_doc_intent wants a
 * whole word or a document file name, looks_doc_related and looks_project_scan_request look for
 * needles anywhere in the text, and is_text_like_filename goes by what follows the last dot. The
 * needle lists are read from the routing library, while the word and extension lists are held
 * here, so an entry added to the function is not tested until it is added here too.
 */
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/regex/regex.h"
#include "tests/routing/random_text.h"
#include "tests/support/ascii_upper.h"

namespace {

using irvo::routing::doc_related_needles;
using irvo::routing::is_text_like_filename;
using irvo::routing::looks_doc_related;
using irvo::routing::looks_like_project_doc_intent;
using irvo::routing::looks_project_scan_request;
using irvo::routing::project_scan_needles;
using irvo::test::ascii_upper;

constexpr std::string_view kDocIntentWords[] = {
    "file",         "files",    "document", "documents",     "pdf",      "docx",      "attachment",
    "attachments",  "uploaded", "upload",   "project files", "scan",     "search",    "find",
    "locate",       "where is", "show me",  "pull up",       "quote",    "cite",      "page",
    "section",      "clause",   "exhibit",  "appendix",      "compare",  "diff",      "what does this say",
    "summarize",    "analyze",  "review",   "interpret",     "contract", "agreement", "lease",
    "nda",          "policy",   "proposal", "report",        "invoice",  "statement", "spec",
    "requirements", "error",    "bug",      "stack trace",   "trace",    "flow",      "logic",
    "function",     "class",    "endpoint", "schema"};

// "pdf" and "docx" are intent words as well, so for these two the word rule alone already answers
// yes; the other endings depend on the file-name rule.
constexpr std::string_view kDocFileExtensions[] = {"pdf",  "docx", "txt", "md", "csv", "tsv", "json",
                                                   "yaml", "yml",  "py",  "js", "ts",  "sql"};

TEST(LooksLikeProjectDocIntent, EveryWordAsAWholeWordOnly) {
    for (const std::string_view word : kDocIntentWords) {
        const std::string w(word);
        for (const std::string& text : {w, ascii_upper(w), "please " + w + ", now", "\xE3\x80\x80" + w + "\xC2\xA0"}) {
            EXPECT_TRUE(looks_like_project_doc_intent(text)) << "'" << text << "'";
        }
        // Both ends are glued, not just one: "xproject files" would still hold the whole word
        // "files".
        for (const std::string& text : {"x" + w + "x", "\xC3\xA9" + w + "\xC3\xA9", "_" + w + "_"}) {
            EXPECT_FALSE(looks_like_project_doc_intent(text)) << "'" << text << "'";
        }
    }
}

TEST(LooksLikeProjectDocIntent, DocumentFileNames) {
    for (const std::string_view extension : kDocFileExtensions) {
        const std::string e(extension);
        EXPECT_TRUE(looks_like_project_doc_intent("open notes." + e)) << e;
        EXPECT_TRUE(looks_like_project_doc_intent("open Notes." + ascii_upper(e))) << e;
        EXPECT_FALSE(looks_like_project_doc_intent("open notes." + e + "z")) << e;
    }
    // In "résumé.md" the letter before the dot is é, so the name counts only if non-ASCII letters
    // are word characters. "my profile" holds "file" inside a longer word and stays no.
    const struct {
        std::string_view text;
        bool intent;
    } cases[] = {
        {"", false},
        {" \t\n\xC2\xA0", false},
        {"my profile", false},
        {"FILES", true},
        {"Budget.XLSX", false},
        {"Notes.MD", true},
        {"r\xC3\xA9sum\xC3\xA9.md", true},
        {"hello there", false},
        {"what is the weather", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_like_project_doc_intent(c.text), c.intent) << "'" << c.text << "'";
    }
}

// Texts that hold no document word: the answer comes from the file-name expression alone.
TEST(LooksLikeProjectDocIntent, FileNamesAgreeWithThePlainExpression) {
    // A name has to start at a word boundary: "a-.md" matches, but "-.md" at the start of a text
    // does not, as no boundary lies before the hyphen.
    static const irvo::Regex plain(R"re(\b[\w\-]+\.(pdf|docx|txt|md|csv|tsv|json|yaml|yml|py|js|ts|sql)\b)re",
                                   irvo::Regex::kIgnoreCase);
    // No run of pieces may spell an intent word: with "pdf" in the list the function would say yes
    // to a bare "pdf" and the plain expression no.
    routing_test::RandomText random(
        {"a", "-", ".", "md", "txt", "tsv", "py", "js", "TS", "sql", "x", "1", "_", " ", "\xC3\xA9"}, 5);
    for (int sample = 0; sample < 30000; ++sample) {
        const std::string text = random.next();
        ASSERT_EQ(looks_like_project_doc_intent(text), plain.contains_match(text)) << "'" << text << "'";
    }
}

TEST(LooksDocRelated, EveryNeedleAsASubstring) {
    // The loop runs over the library's own list, so a lost needle would go unnoticed without this
    // count.
    ASSERT_EQ(doc_related_needles().size(), 113u);
    for (const std::string_view needle : doc_related_needles()) {
        const std::string n(needle);
        for (const std::string& text : {n, ascii_upper(n), "x" + n + "x", "\xC2\xA0" + n + "\n"}) {
            EXPECT_TRUE(looks_doc_related(text)) << "'" << text << "'";
        }
        // A weather or forecast report wins over every needle.
        EXPECT_FALSE(looks_doc_related(n + " and the weather report")) << n;
        EXPECT_FALSE(looks_doc_related("FORECAST REPORT: " + n)) << n;
    }
}

TEST(LooksDocRelated, Examples) {
    // The text is compared as it stands: a gap inside a word, as in "p-df" or "c v", gives no
    // match, and the ligature U+FB01 is not read as the letters f and i.
    const struct {
        std::string_view text;
        bool related;
    } cases[] = {
        {"", false},
        {"\t \xE3\x80\x80", false},
        {"the homepage", true},
        {"weather report for the file", false},
        {"my report", true},
        {"the report i uploaded", true},
        {"THE UPLOADED REPORT", true},
        // Every "report" holds the needle "repo".
        {"report", true},
        {"a report about rain", true},
        {"a weather report about rain", false},
        {"a rep about rain", false},
        {"hello there", false},
        {"p-df", false},
        {"d oc", false},
        {"fi le", false},
        {"c v", false},
        {"gi t", false},
        {"\xEF\xAC\x81le", false},     // "ﬁle"
        {"\xC3\x89T\xC3\x89", false},  // "ÉTÉ"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_doc_related(c.text), c.related) << "'" << c.text << "'";
    }
}

TEST(LooksProjectScanRequest, EveryNeedleAsASubstring) {
    ASSERT_EQ(project_scan_needles().size(), 40u);
    for (const std::string_view needle : project_scan_needles()) {
        const std::string n(needle);
        // Each needle gets an x after it because a needle may end in a space, as "show " does: at
        // the end of the text a trim would take that space away.
        for (const std::string& text :
             {n + "x", ascii_upper(n) + "X", "x" + n + "x", "\xE3\x80\x80" + n + "x\xC2\xA0"}) {
            EXPECT_TRUE(looks_project_scan_request(text)) << "'" << text << "'";
        }
    }
}

TEST(LooksProjectScanRequest, Examples) {
    // A hit inside a longer word counts, as in "finder". The space of a needle is a plain one:
    // "show" followed by a tab is no match.
    const struct {
        std::string_view text;
        bool scan;
    } cases[] = {
        {"", false},          {"  \n", false},   {"my blog", true},  {"a costume", true},
        {"finder", true},     {"show", false},  // "show " needs its space
        {"shows", false},     {"show x", true},  {"show\tx", false}, {"hello there", false},
        {"what's up", false}, {"fnd it", false}, {"serch", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(looks_project_scan_request(c.text), c.scan) << "'" << c.text << "'";
    }
}

constexpr std::string_view kTextLikeExtensions[] = {
    "c",   "conf", "cpp", "cs", "csv", "env", "go",  "h",    "ini", "java", "js",  "json", "jsx",  "log", "md",
    "php", "ps1",  "py",  "rb", "rs",  "sh",  "sql", "toml", "ts",  "tsx",  "txt", "xml",  "yaml", "yml", "zsh"};

TEST(IsTextLikeFilename, EveryExtension) {
    for (const std::string_view extension : kTextLikeExtensions) {
        const std::string e(extension);
        // A bare dot and ending is enough, and of several dots the last one decides.
        for (const std::string& name : {"file." + e, "DIR/FILE." + ascii_upper(e), "." + e, "a.tar." + e}) {
            EXPECT_TRUE(is_text_like_filename(name)) << "'" << name << "'";
        }
        // The added z turns no ending into another listed one; an x would, as "ts" plus x is
        // "tsx". The name is not trimmed either, so a blank after the ending makes the answer no.
        for (const std::string& name : {"file." + e + "z", "file" + e, "file." + e + " ", "file. " + e}) {
            EXPECT_FALSE(is_text_like_filename(name)) << "'" << name << "'";
        }
    }
}

TEST(IsTextLikeFilename, Examples) {
    // In "my.dir/README" the last dot belongs to the folder, and "dir/README" is no listed ending.
    // "\xFF.md" is not valid UTF-8 and still gets its answer from the ending.
    const struct {
        std::string_view name;
        bool text_like;
    } cases[] = {
        {"", false},
        {".env", true},
        {"NOTES.TXT", true},
        {"Makefile", false},
        {"archive.tar.gz", false},
        {"name.", false},
        {"my.dir/README", false},
        {"a.pyc", false},
        {"\xFF.md", true},
        {"\xC3\xA9t\xC3\xA9.MD", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_text_like_filename(c.name), c.text_like) << "'" << c.name << "'";
    }
}

}  // namespace
