/*
 * Parses package parts into XML trees, writes trees back as UTF-8, and matches element names under
 * whatever prefix a part gives the Word namespace.
 */
#include <sstream>

#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {

// Takes the first declaration of either Word namespace on the root: a default one gives an empty
// prefix, and "xmlns:ns0" gives "ns0:". With neither, "w:" stays.
WordNames::WordNames(const pugi::xml_node& root) : prefix_("w:") {
    for (const pugi::xml_attribute& attribute : root.attributes()) {
        const std::string_view name = attribute.name();
        const std::string_view value = attribute.value();
        if (value != kWordNamespace && value != kStrictWordNamespace) {
            continue;
        }
        if (name == "xmlns") {
            prefix_.clear();
            return;
        }
        if (name.starts_with("xmlns:")) {
            prefix_ = std::string(name.substr(6)) + ":";
            return;
        }
    }
}

bool WordNames::is(const pugi::xml_node& node, const char* local) const {
    // The lengths must agree too: with the prefix "w:", "w:p" matches "p" because 3 = 2 + 1, while
    // "w:pPr" does not.
    const std::string_view name = node.name();
    return name.size() == prefix_.size() + std::char_traits<char>::length(local) && name.starts_with(prefix_) &&
           name.substr(prefix_.size()) == local;
}

pugi::xml_document parse_part(const std::string& bytes, const std::string& part_name) {
    pugi::xml_document part;
    // Text of spaces alone is kept because a run may consist of it, and the declaration is kept
    // for serialize_part.
    const pugi::xml_parse_result result =
        part.load_buffer(bytes.data(), bytes.size(),
                         pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration, pugi::encoding_auto);
    if (!result) {
        throw DocxError("the part " + part_name + " is not well-formed XML: " + result.description());
    }
    return part;
}

std::string serialize_part(const pugi::xml_document& part) {
    // Parts are written as UTF-8 whatever they were read in; the declaration must say so.
    const pugi::xml_node declaration = part.first_child();
    if (declaration.type() == pugi::node_declaration && declaration.attribute("encoding")) {
        declaration.attribute("encoding").set_value("UTF-8");
    }
    std::ostringstream out;
    // Raw output adds no indentation, which would become extra text on the next parse.
    part.save(out, "", pugi::format_raw, pugi::encoding_utf8);
    return out.str();
}

}  // namespace irvo::docx
