/*
 * Appends one paragraph to the in-memory main part, turning each inline piece into a run of its
 * own. A missing body is created first, and repeated calls keep their order because each paragraph
 * goes in after the earlier ones.
 */
#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {

void Document::add_paragraph(const std::vector<Inline>& content, std::string_view style_id) {
    const WordNames w = impl_->names();
    pugi::xml_node body = impl_->body();
    if (!body) {
        body = impl_->main.document_element().append_child(w.name("body").c_str());
    }
    // Paragraphs go before the section properties, which close the body.
    const pugi::xml_node section = body.last_child();
    pugi::xml_node paragraph = w.is(section, "sectPr") ? body.insert_child_before(w.name("p").c_str(), section)
                                                       : body.append_child(w.name("p").c_str());
    if (!style_id.empty()) {
        // The paragraph properties must be the first child of the paragraph, so they are added
        // before the runs.
        paragraph.append_child(w.name("pPr").c_str())
            .append_child(w.name("pStyle").c_str())
            .append_attribute(w.name("val").c_str())
            .set_value(std::string(style_id).c_str());
    }
    for (const Inline& piece : content) {
        if (piece.kind == Inline::Kind::line_break) {
            paragraph.append_child(w.name("r").c_str()).append_child(w.name("br").c_str());
        } else if (!piece.text.empty()) {
            append_run_text(paragraph.append_child(w.name("r").c_str()), piece.text, w);
        }
    }
}

}  // namespace irvo::docx
