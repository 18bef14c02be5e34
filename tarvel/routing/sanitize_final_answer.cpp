#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/memory/memory.h"
#include "tarvel/routing/routing.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/contains_any.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::routing {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF

// Phrases that show leaked instructions or meta text (tested on lower-cased text).
constexpr std::string_view kMetaMarkers[] = {
    "output rules",   "my response must", "do not mention", "analysis:",     "reasoning",
    "system message", "core policies",    "policy",         "tools",         "web research",
    "citation rules", "return only",      "tone & flow",    "output format", "scan grounding"};
static_assert(std::size(kMetaMarkers) == 15);

// A paragraph that begins with one of these labels is dropped with the meta paragraphs.
constexpr std::string_view kMetaBlockStarts[] = {"assistant:", "analysis:", "system:"};
static_assert(std::size(kMetaBlockStarts) == 3);

// One or more blank lines.
const Regex& paragraph_separator_re() {
    static const Regex re(R"re(\n\s*\n)re");
    return re;
}

// "assistant:" at the start of any line, with the white space around it: (?im)^\s*assistant:\s*
// with the leading white space possessive (only "a" may follow it) and (*SKIP) after it, so
// that a run of blank lines not followed by the label is read once, not once per line start.
const Regex& assistant_label_re() {
    static const Regex re(R"re((?im)^\s*+(*SKIP)assistant:\s*)re");
    return re;
}

// A trailing "Sources" / "References" section: one to three line feeds, the heading word, an
// optional colon, a line feed, and everything after it. The plain form
//     (?is)\n{1,3}(sources|references)\s*:?\s*\n.*$
// backtracks cubically over a long run of white space after the heading word; this one reads
// the same texts linearly: the line feed lies either in the white space right after the word,
// or in the white space right after a colon that follows it.
const Regex& sources_tail_re() {
    static const Regex re(R"re((?is)\n{1,3}(sources|references)(?:(?:(?!\n)\s)*+\n|\s*+:(?:(?!\n)\s)*+\n).*$)re");
    return re;
}

bool is_meta_block(const std::string& block) {
    const std::string lowered = to_lower(block);
    if (contains_any(lowered, kMetaMarkers)) return true;
    for (const std::string_view start : kMetaBlockStarts) {
        if (lowered.starts_with(start)) return true;
    }
    return false;
}

// Drops the paragraphs that carry meta text; keeps the last paragraph when all of them do.
std::string drop_meta_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    for (const std::string& piece : paragraph_separator_re().split(text)) {
        std::string block = trim(piece);
        if (!block.empty()) blocks.push_back(std::move(block));
    }
    if (blocks.empty()) return text;

    std::string kept;
    for (const std::string& block : blocks) {
        if (is_meta_block(block)) continue;
        if (!kept.empty()) kept += "\n\n";
        kept += block;
    }
    return kept.empty() ? blocks.back() : kept;
}

}  // namespace

std::string sanitize_final_answer(std::string_view text) {
    std::string repaired;
    std::string_view input = valid_utf8_view(text, repaired);
    while (input.starts_with(kByteOrderMark)) input.remove_prefix(kByteOrderMark.size());
    if (input.empty() || is_space(input)) return {};

    std::string answer = trim(memory::strip_final_answer_prefix(input));
    if (contains_any(to_lower(answer), kMetaMarkers)) answer = drop_meta_blocks(answer);
    answer = trim(assistant_label_re().replace_all(answer, ""));
    answer = trim(sources_tail_re().replace_all(answer, "", 1));
    return answer;
}

}  // namespace irvo::routing
