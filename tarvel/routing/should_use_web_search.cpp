/*
 * Decides whether a turn uses web search through ordered tests, where the first that settles the
 * matter wins.
 */
#include <string>
#include <string_view>

#include "tarvel/routing/routing.h"
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::routing {

namespace {

// An explicit request to search.
const Regex& web_explicit_re() {
    // The word boundaries keep "research" from counting as "search".
    static const Regex re(
        R"re(\b(search|google|look up|lookup|find online|on the web|browse|web search|sources|citations|reference|references)\b)re",
        Regex::kIgnoreCase);
    return re;
}

// A question about fresh or checkable facts.
const Regex& web_question_hint_re() {
    static const Regex re(
        R"re(\b(latest|recent|today|this week|breaking|news|release notes|price|rates|odds|lines|standings|scores|schedule|verify|confirm|fact check|fact-check)\b)re",
        Regex::kIgnoreCase);
    return re;
}

}  // namespace

bool should_use_web_search(std::string_view user_text, bool has_files, bool has_image) {
    // Declared outside the call because the returned view may point into it.
    std::string repaired;
    const std::string_view t = trim_view(valid_utf8_view(user_text, repaired));
    if (t.empty()) return false;
    // Stands before the explicit test, so an image turn refuses even "search the web".
    if (has_image) return false;
    if (web_explicit_re().contains_match(t)) return true;
    if (t.find('?') == std::string::npos) return false;
    if (!web_question_hint_re().contains_match(t)) return false;
    // Files block only this implicit case: "any news today?" searches without files and not with
    // them, while "google it" searches either way.
    return !has_files;
}

}  // namespace irvo::routing
