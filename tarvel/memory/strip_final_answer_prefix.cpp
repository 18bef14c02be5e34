#include <string>
#include <string_view>

#include "tarvel/memory/memory.h"
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"

namespace irvo::memory {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF

// One final-answer marker at the start of the text, in the plain form
//     (?is)^\s*(?:[`*_]{1,3}\s*)?FINAL\s*[_ ]\s*ANSWER\s*(?:\s*[`*_]{1,3})?\s*(?:[:\-–—]+)?\s*
// is cut off again and again while another one follows. This expression does all the cuts in
// one pass: each repetition of the atomic group is exactly one such marker, taken as the
// plain form takes it (every later part of a marker is optional, so its first-found match
// is final). Two rewrites keep it linear on long white space, matching the same texts:
// leading white space is possessive (only a wrapper or "F" may follow it), and the gap
// between FINAL and ANSWER - white space holding one "_", or white space holding a
// space - is read without backtracking.
const Regex& final_answer_prefix_re() {
    static const Regex re(
        "(?is)^(?>\\s*+(?:[`*_]{1,3}\\s*+)?FINAL(?:\\s*+_\\s*+|(?:(?! )\\s)*+ \\s*+)ANSWER"
        "\\s*(?:\\s*[`*_]{1,3})?\\s*(?:[:\\-\u2013\u2014]+)?\\s*)++");
    return re;
}

}  // namespace

std::string strip_final_answer_prefix(std::string_view text) {
    std::string repaired;
    std::string_view rest = valid_utf8_view(text, repaired);
    while (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
    if (const auto m = final_answer_prefix_re().match(rest)) rest.remove_prefix(m->end(0));
    return std::string(rest);
}

}  // namespace irvo::memory
