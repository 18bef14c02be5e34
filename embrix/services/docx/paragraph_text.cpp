#include <string_view>

#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {
namespace {

std::string_view local_name(const pugi::xml_node& node) {
    const std::string_view name = node.name();
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Content whose text is not the paragraph's own: properties, deleted text, field codes,
// drawings and text boxes, and alternative renderings of them.
bool skipped(const pugi::xml_node& node, const WordNames& w) {
    for (const char* local : {"pPr", "rPr", "del", "moveFrom", "instrText", "delText", "drawing", "pict", "object",
                              "txbxContent", "p", "tbl"}) {
        if (w.is(node, local)) {
            return true;
        }
    }
    return local_name(node) == "AlternateContent";
}

}  // namespace

std::string paragraph_text(const pugi::xml_node& paragraph, const WordNames& w) {
    std::string text;
    // Depth-first in document order with an explicit stack, so deep nesting cannot exhaust the
    // call stack.
    std::vector<pugi::xml_node> pending;
    for (pugi::xml_node child = paragraph.last_child(); child; child = child.previous_sibling()) {
        pending.push_back(child);
    }
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        if (node.type() != pugi::node_element || skipped(node, w)) {
            continue;
        }
        if (w.is(node, "t")) {
            text += node.text().get();
        } else if (w.is(node, "tab") || w.is(node, "ptab")) {
            text += '\t';
        } else if (w.is(node, "br") || w.is(node, "cr")) {
            text += '\n';
        } else if (w.is(node, "noBreakHyphen")) {
            text += '-';
        } else {
            for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
                pending.push_back(child);
            }
        }
    }
    return text;
}

}  // namespace irvo::docx
