/*
 * Replaces tokens in a document's text, paragraph by paragraph: the text is read out whole, run
 * through the replacements in order and written back as one run. Body paragraphs come first, then
 * table cells, and one TextBudget serves them all, so what earlier paragraphs used narrows what
 * later ones may hold.
 */
#include <cstdint>

#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {
namespace {

// Counts what the rewritten paragraphs hold together and refuses to pass the cap before the
// text is built, so chained values that repeat tokens cannot grow without bound.
class TextBudget {
public:
    explicit TextBudget(std::size_t max_bytes) : left_(max_bytes), max_(max_bytes) {}

    void check(std::size_t bytes) const {
        if (bytes > left_) {
            throw DocxError("the filled document would hold more than " + std::to_string(max_) +
                            " bytes of text; a replacement value probably repeats a token");
        }
    }
    void spend(std::size_t bytes) { left_ -= bytes; }

private:
    std::size_t left_;
    std::size_t max_;
};

std::string replace_tokens(std::string text, const Replacements& replacements, const TextBudget& budget) {
    for (const auto& [key, value] : replacements) {
        const std::string token = "[[" + key + "]]";
        std::size_t count = 0;
        // The brackets make a token at least four bytes long even for an empty key, so the search
        // moves on at each step.
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size())) {
            ++count;
        }
        if (count == 0) {
            continue;
        }
        if (value.size() > token.size()) {
            const std::size_t growth = value.size() - token.size();
            // Dividing keeps this test from wrapping around; a total beyond SIZE_MAX is checked as
            // SIZE_MAX.
            if (growth > (SIZE_MAX - text.size()) / count) {
                budget.check(SIZE_MAX);
            }
            // Two "[[A]]" tokens (10 bytes) with an 8-byte value give 10 + 3 * 2 = 16 bytes.
            budget.check(text.size() + growth * count);
        }
        std::string replaced;
        replaced.reserve(text.size() - count * token.size() + count * value.size());
        std::size_t from = 0;
        // Resumes behind the token in the old text, so a value holding its own token is not
        // expanded again; only later keys see it.
        for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, from)) {
            replaced.append(text, from, at - from);
            replaced += value;
            from = at + token.size();
        }
        replaced.append(text, from, std::string::npos);
        text = std::move(replaced);
    }
    return text;
}

}  // namespace

void Document::fill_tokens(const Replacements& replacements, std::size_t max_text_bytes) {
    const WordNames w = impl_->names();
    const pugi::xml_node body = impl_->body();
    TextBudget budget(max_text_bytes);
    const auto rewrite = [&](pugi::xml_node paragraph) {
        const std::string text = paragraph_text(paragraph, w);
        if (text.empty()) {
            return;
        }
        const std::string filled = replace_tokens(text, replacements, budget);
        // replace_tokens checks only replacements that grow the text; this check covers the rest
        // and keeps the subtraction in spend from wrapping below zero.
        budget.check(filled.size());
        budget.spend(filled.size());
        set_paragraph_text(paragraph, filled, w);
    };
    for (const pugi::xml_node& paragraph : body_paragraphs(body, w)) {
        rewrite(paragraph);
    }
    for (const pugi::xml_node& table : body_tables(body, w)) {
        for (const pugi::xml_node& row : children_named(table, "tr", w)) {
            for (const pugi::xml_node& cell : children_named(row, "tc", w)) {
                for (const pugi::xml_node& paragraph : children_named(cell, "p", w)) {
                    rewrite(paragraph);
                }
            }
        }
    }
}

}  // namespace irvo::docx
