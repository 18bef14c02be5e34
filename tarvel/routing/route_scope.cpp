#include <iterator>
#include <string>
#include <string_view>

#include "tarvel/routing/routing.h"
#include "common/regex/regex.h"
#include "common/text/text.h"

namespace irvo::routing {

namespace {

// A document file name: word characters or hyphens, a dot and one of eight extensions, with a
// word boundary on both sides. Written as \b([\w\-]+\.(?:pdf|...|yml))\b with the run taken
// possessively and (*SKIP) after it: when no dot and extension follow a run, no later start
// inside that run can match either, so the search resumes after the run instead of reading it
// again from every position (quadratic on a long "a-a-a-..." without the JIT compiler).
const Regex& file_name_re() {
    static const Regex re(R"re(\b([\w\-]++(*SKIP)\.(?:pdf|docx|txt|md|csv|json|yaml|yml))\b)re", Regex::kIgnoreCase);
    return re;
}

constexpr std::string_view kFileOnlyVerbs[] = {"scan", "deep scan"};
static_assert(std::size(kFileOnlyVerbs) == 2);

constexpr std::string_view kFileScopeHints[] = {"pdf",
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
                                                "cite"};
static_assert(std::size(kFileScopeHints) == 19);

constexpr std::string_view kWebScopeHints[] = {
    "on the web", "on the internet", "online",         "google",   "news",       "articles", "sources",
    "case law",   "precedent",       "court opinions", "statute",  "regulation", "latest",   "current",
    "today",      "this week",       "http://",        "https://", "www."};
static_assert(std::size(kWebScopeHints) == 19);

}  // namespace

std::string_view route_scope(std::string_view user_text) {
    std::string repaired;
    const std::string t = to_lower(trim_view(valid_utf8_view(user_text, repaired)));
    if (t.empty()) return kScopeNone;

    const bool file_scope =
        contains_any(t, kFileOnlyVerbs) || contains_any(t, kFileScopeHints) || file_name_re().contains_match(t);
    const bool web_scope = contains_any(t, kWebScopeHints);

    if (file_scope && web_scope) return kScopeBoth;
    if (file_scope) return kScopeFile;
    if (web_scope) return kScopeWeb;
    return kScopeNone;
}

}  // namespace irvo::routing
