#include <string>
#include <string_view>

#include "tarvel/routing/uncalled/uncalled.h"
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::routing {

namespace {

// Document, file and code words, each a whole word or phrase.
const Regex& doc_intent_re() {
    static const Regex re(
        R"re(\b(file|files|document|documents|pdf|docx|attachment|attachments|uploaded|upload|project files|scan|search|find|locate|where is|show me|pull up|quote|cite|page|section|clause|exhibit|appendix|compare|diff|what does this say|summarize|analyze|review|interpret|contract|agreement|lease|nda|policy|proposal|report|invoice|statement|spec|requirements|error|bug|stack trace|trace|flow|logic|function|class|endpoint|schema)\b)re",
        Regex::kIgnoreCase);
    return re;
}

// A document or code file name: \b[\w\-]+\.(pdf|...|sql)\b, with the run taken possessively
// and (*SKIP) after it, so that a failed run is not read again from each of its positions.
const Regex& doc_file_name_re() {
    static const Regex re(R"re(\b[\w\-]++(*SKIP)\.(pdf|docx|txt|md|csv|tsv|json|yaml|yml|py|js|ts|sql)\b)re",
                          Regex::kIgnoreCase);
    return re;
}

}  // namespace

bool looks_like_project_doc_intent(std::string_view user_text) {
    std::string repaired;
    const std::string t = trim(valid_utf8_view(user_text, repaired));
    if (t.empty()) return false;
    return doc_intent_re().contains_match(t) || doc_file_name_re().contains_match(t);
}

}  // namespace irvo::routing
