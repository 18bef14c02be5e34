/*
 * Answers whether a message is about documents, files or code by plain substring tests on its
 * trimmed, lower-cased text. The tests run in a fixed order: an empty text and a weather or
 * forecast report are turned down first, then a few phrases about the user's own report are
 * accepted, and what is left is decided by the long needle list. The first test that applies
 * settles the answer, so an earlier list overrules a later one. The long list is also handed out
 * on its own, without the tests around it.
 */
#include <iterator>
#include <string>
#include <string_view>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/text/case_mapping.h"
#include "common/text/contains_any.h"
#include "common/text/white_space.h"

namespace irvo::routing {

namespace {

// Needles must be lower case, because the text they are looked for in has been lower-cased; one
// with a capital letter would never match. A needle matches anywhere, also inside a longer word,
// so "doc" already answers for "docx" and "documents", and "git" for "github". A short new entry
// can therefore widen the answer a lot: "repo" is found in each text that has "report".
constexpr std::string_view kDocNeedles[] = {"pdf",
                                            "doc",
                                            "docx",
                                            "document",
                                            "documents",
                                            "file",
                                            "files",
                                            "attachment",
                                            "attachments",
                                            "uploaded",
                                            "upload",
                                            "uploading",
                                            "project file",
                                            "project files",
                                            "read the file",
                                            "read the files",
                                            "open the file",
                                            "open the files",
                                            "scan the file",
                                            "scan the files",
                                            "review the file",
                                            "review the files",
                                            "summarize the file",
                                            "summarize the files",
                                            "summarize my file",
                                            "summarize my files",
                                            "analyze the file",
                                            "analyze the files",
                                            "look at the file",
                                            "look at the files",
                                            "check the doc",
                                            "check the document",
                                            "check the documents",
                                            "pull from the file",
                                            "pull from the document",
                                            "quote",
                                            "exact quote",
                                            "verbatim",
                                            "exact wording",
                                            "wording",
                                            "cite",
                                            "citation",
                                            "source",
                                            "where does it say",
                                            "show me where",
                                            "what does it say",
                                            "according to",
                                            "section",
                                            "clause",
                                            "exhibit",
                                            "appendix",
                                            "schedule",
                                            "addendum",
                                            "page",
                                            "pages",
                                            "paragraph",
                                            "line",
                                            "lines",
                                            "table",
                                            "figure",
                                            "contract",
                                            "lease",
                                            "agreement",
                                            "nda",
                                            "invoice",
                                            "receipt",
                                            "proposal",
                                            "summary",
                                            "memo",
                                            "letter",
                                            "policy",
                                            "handbook",
                                            "resume",
                                            "cv",
                                            "statement",
                                            "bill",
                                            "estimate",
                                            "scope of work",
                                            "sow",
                                            "spec",
                                            "spec"
                                            "ification",  // the long form of "spec"
                                            "code",
                                            "source code",
                                            "repo",
                                            "repository",
                                            "git",
                                            "github",
                                            "bug",
                                            "stack trace",
                                            "traceback",
                                            "error log",
                                            "logs",
                                            "tarvel",
                                            "main.py",
                                            "app.tsx",
                                            "api.ts",
                                            ".py",
                                            ".js",
                                            ".ts",
                                            ".tsx",
                                            ".sql",
                                            ".json",
                                            ".yaml",
                                            ".yml",
                                            ".md",
                                            ".txt",
                                            ".csv",
                                            ".xml",
                                            ".toml",
                                            ".env",
                                            ".ini",
                                            ".conf",
                                            ".log"};
// Counts the entries after adjacent literals are joined: "spec" followed by "ification" with no
// comma between them is the single needle "specification". A comma lost between two other entries
// lowers the count and stops the build, and an entry added or removed on purpose needs a new
// number here.
static_assert(std::size(kDocNeedles) == 113);

constexpr std::string_view kWeatherReports[] = {"weather report", "forecast report"};
static_assert(std::size(kWeatherReports) == 2);

// Each phrase holds the word "report", which lets looks_doc_related skip this list for a text
// without that word; a phrase lacking it would need that condition changed too.
constexpr std::string_view kOwnReportPhrases[] = {"my report", "uploaded report", "the report i uploaded"};
static_assert(std::size(kOwnReportPhrases) == 3);

}  // namespace

// The span looks into a static array, so it stays valid for the whole run and nothing is copied.
// Testing a text against it alone is not the same as asking looks_doc_related: "weather report"
// matches "repo" here, yet the function answers no. The caller also has to lower-case the text
// itself.
std::span<const std::string_view> doc_related_needles() {
    return kDocNeedles;
}

bool looks_doc_related(std::string_view user_text) {
    const std::string t = to_lower(trim(user_text));
    // A message of white space alone trims to nothing and gets its no before any list is read.
    if (t.empty()) return false;
    // Must come before the two tests that can say yes: "my file on the weather report" gets a no,
    // although "file" is a needle, and so is the "repo" inside "report".
    if (contains_any(t, kWeatherReports)) return false;
    if (t.find("report") != std::string::npos && contains_any(t, kOwnReportPhrases)) return true;
    // A text with "report" but none of the own-report phrases ends up here rather than getting a
    // no: "the quarterly report" matches through "repo".
    return contains_any(t, kDocNeedles);
}

}  // namespace irvo::routing
