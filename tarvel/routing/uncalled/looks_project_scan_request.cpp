/*
 * Answers whether a message asks to find, show, scan or explain something, by looking for a fixed
 * list of phrases in its trimmed, lower-cased text. One match is enough; neither the number of
 * matches nor their place counts. The same list is handed out read-only for callers that want the
 * phrases themselves.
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

// Tested exactly as written: "find " and "show " end in a space.
constexpr std::string_view kScanNeedles[] = {"find",
                                             "find ",
                                             "search",
                                             "search for",
                                             "look for",
                                             "locate",
                                             "grep",
                                             "where is",
                                             "where does",
                                             "show me where",
                                             "point me to",
                                             "show me",
                                             "show ",
                                             "explain",
                                             "how does",
                                             "how do",
                                             "what is",
                                             "condition",
                                             "logic",
                                             "flow",
                                             "in the code",
                                             "in the file",
                                             "scan",
                                             "scan the file",
                                             "scan it",
                                             "traceback",
                                             "stack trace",
                                             "error",
                                             "log",
                                             "tokens",
                                             "usage",
                                             "balance",
                                             "credits",
                                             "cost",
                                             "show the snippet",
                                             "show me the snippet",
                                             "show surrounding",
                                             "surrounding code",
                                             "show the block",
                                             "show the function"};
// Ties the list to its length, so that an entry dropped by accident, or two joined by a lost
// comma, stops the build.
static_assert(std::size(kScanNeedles) == 40);

}  // namespace

// Refers to static storage, so the span outlives the call. Two phrases carry a trailing space that
// is part of the needle, so a caller that trims them gets wider matches.
std::span<const std::string_view> project_scan_needles() {
    return kScanNeedles;
}

bool looks_project_scan_request(std::string_view user_text) {
    // Trimming affects the needles that end in a space: a message of only "Show " becomes "show"
    // and matches nothing, while "Show tests" keeps its inner space and matches "show ".
    const std::string t = to_lower(trim(user_text));
    if (t.empty()) return false;
    return contains_any(t, kScanNeedles);
}

}  // namespace irvo::routing
