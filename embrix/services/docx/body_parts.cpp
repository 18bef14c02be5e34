/*
 * Finds paragraphs, tables and other named elements in document order. The body searches look
 * through content controls and custom XML, but not inside a match or any other element, so
 * paragraphs in table cells are not reported as body paragraphs.
 */
#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {
namespace {

// Content controls and custom XML may wrap body-level content; deeper wrapping than this is
// not looked into.
constexpr int kMaxWrapperDepth = 32;

void collect(const pugi::xml_node& parent, const char* local, const WordNames& w, int depth,
             std::vector<pugi::xml_node>& found) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (w.is(child, local)) {
            found.push_back(child);
        } else if (depth < kMaxWrapperDepth && w.is(child, "sdt")) {
            // A control without content gives a null node, whose loop ends at once.
            collect(child.child(w.name("sdtContent").c_str()), local, w, depth + 1, found);
        } else if (depth < kMaxWrapperDepth && w.is(child, "customXml")) {
            collect(child, local, w, depth + 1, found);
        }
    }
}

}  // namespace

std::vector<pugi::xml_node> body_paragraphs(const pugi::xml_node& body, const WordNames& w) {
    std::vector<pugi::xml_node> found;
    collect(body, "p", w, 0, found);
    return found;
}

std::vector<pugi::xml_node> body_tables(const pugi::xml_node& body, const WordNames& w) {
    std::vector<pugi::xml_node> found;
    collect(body, "tbl", w, 0, found);
    return found;
}

// Looks at direct children only; wrapped elements are not found.
std::vector<pugi::xml_node> children_named(const pugi::xml_node& parent, const char* local, const WordNames& w) {
    std::vector<pugi::xml_node> found;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (w.is(child, local)) {
            found.push_back(child);
        }
    }
    return found;
}

}  // namespace irvo::docx
