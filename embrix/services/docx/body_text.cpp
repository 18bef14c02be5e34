/*
 * Extracts the body's text as two separate lists, paragraphs and tables, so where a table stood
 * between paragraphs is not kept. Empty paragraphs and cells stay as empty strings.
 */
#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {

BodyText Document::body_text() const {
    BodyText text;
    const WordNames w = impl_->names();
    const pugi::xml_node body = impl_->body();
    for (const pugi::xml_node& paragraph : body_paragraphs(body, w)) {
        text.paragraphs.push_back(paragraph_text(paragraph, w));
    }
    for (const pugi::xml_node& table : body_tables(body, w)) {
        TableText& table_text = text.tables.emplace_back();
        for (const pugi::xml_node& row : children_named(table, "tr", w)) {
            std::vector<std::string>& cells = table_text.rows.emplace_back();
            for (const pugi::xml_node& cell : children_named(row, "tc", w)) {
                std::string cell_text;
                bool first = true;
                for (const pugi::xml_node& paragraph : children_named(cell, "p", w)) {
                    // A flag rather than a test for empty text, so that leading empty paragraphs
                    // count: "", "a" gives "\na".
                    if (!first) {
                        cell_text += '\n';
                    }
                    cell_text += paragraph_text(paragraph, w);
                    first = false;
                }
                cells.push_back(std::move(cell_text));
            }
        }
    }
    return text;
}

}  // namespace irvo::docx
