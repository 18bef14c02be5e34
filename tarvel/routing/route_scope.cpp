#include <algorithm>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "tarvel/routing/routing.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/contains_any.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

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

// False when the file-name pattern cannot match the lower-cased text: its extensions begin with
// one of these letters, right after a dot, and in lower-case form only an ASCII letter of the same
// kind or a character that is not ASCII can give one (ignoring case, "ſ" matches "s").
bool may_name_a_file(std::string_view text) {
    for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', dot + 1)) {
        if (dot + 1 == text.size()) return false;
        const unsigned char next = static_cast<unsigned char>(text[dot + 1]);
        if (next >= 0x80 ||
            std::string_view("pdtmcjyPDTMCJY").find(static_cast<char>(next)) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::size_t longest_hint() {
    std::size_t longest = 0;
    using Hints = std::span<const std::string_view>;
    for (const Hints list : {Hints(kFileOnlyVerbs), Hints(kFileScopeHints), Hints(kWebScopeHints)}) {
        for (const std::string_view hint : list) longest = std::max(longest, hint.size());
    }
    return longest;
}

}  // namespace

std::string_view route_scope(std::string_view user_text) {
    std::string repaired;
    const std::string_view trimmed = trim_view(valid_utf8_view(user_text, repaired));
    if (trimmed.empty()) return kScopeNone;

    bool file_scope = false;
    bool web_scope = false;
    if (may_name_a_file(trimmed)) {
        const std::string t = to_lower(trimmed);
        file_scope =
            contains_any(t, kFileOnlyVerbs) || contains_any(t, kFileScopeHints) || file_name_re().contains_match(t);
        web_scope = contains_any(t, kWebScopeHints);
    } else {
        // A long message is searched without its whole lower-case copy.
        for_each_lowered_piece(trimmed, longest_hint() - 1, [&](std::string_view piece) {
            file_scope = file_scope || contains_any(piece, kFileOnlyVerbs) || contains_any(piece, kFileScopeHints);
            web_scope = web_scope || contains_any(piece, kWebScopeHints);
            return !(file_scope && web_scope);
        });
    }

    if (file_scope && web_scope) return kScopeBoth;
    if (file_scope) return kScopeFile;
    if (web_scope) return kScopeWeb;
    return kScopeNone;
}

}  // namespace irvo::routing
