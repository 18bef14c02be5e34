/*
 * Replaces a paragraph's content with one new run, keeping the paragraph properties, and turns
 * plain text into the run's text, tab and break elements.
 */
#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {

void append_run_text(pugi::xml_node run, std::string_view text, const WordNames& w) {
    const std::string safe = xml_safe_text(text);
    std::string pending;
    const auto flush = [&] {
        if (!pending.empty()) {
            pugi::xml_node t = run.append_child(w.name("t").c_str());
            // Without this, Word may drop spaces at the start or end of the piece.
            t.append_attribute("xml:space").set_value("preserve");
            t.text().set(pending.c_str());
            pending.clear();
        }
    };
    // Bytes of a multi-byte UTF-8 character are never equal to a tab or line end, so splitting by
    // byte cuts no character.
    for (const char c : safe) {
        if (c == '\t') {
            flush();
            run.append_child(w.name("tab").c_str());
        } else if (c == '\n' || c == '\r') {
            flush();
            run.append_child(w.name("br").c_str());
        } else {
            pending += c;
        }
    }
    flush();
}

void set_paragraph_text(pugi::xml_node paragraph, std::string_view text, const WordNames& w) {
    for (pugi::xml_node child = paragraph.first_child(); child;) {
        // Fetched before the removal, which would invalidate the way onward.
        const pugi::xml_node next = child.next_sibling();
        if (!w.is(child, "pPr")) {
            paragraph.remove_child(child);
        }
        child = next;
    }
    append_run_text(paragraph.append_child(w.name("r").c_str()), text, w);
}

}  // namespace irvo::docx
