/*
 * Sets the font size of the document's Normal paragraph style. The styles part is found through
 * the main part's relationships, then the style in it; missing run properties or size elements are
 * added, but a missing style is an error.
 */
#include <cmath>

#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {
namespace {

// The styles part named by the main part's relationships.
std::string styles_part_name(Document::Impl& impl) {
    // For "word/document.xml" this gives the folder "word/" and the relationships part
    // "word/_rels/document.xml.rels"; a main part at the root has an empty folder.
    const std::size_t slash = impl.main_name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : impl.main_name.substr(0, slash + 1);
    const std::string file = impl.main_name.substr(folder.size());
    const std::string rels_name = folder + "_rels/" + file + ".rels";
    const pugi::xml_document& rels = impl.part_for_change(rels_name);
    for (const pugi::xml_node& rel : rels.document_element().children()) {
        if (std::string_view(rel.attribute("Type").value()).ends_with("/styles")) {
            std::string target = rel.attribute("Target").value();
            // Part names carry no leading slash, so "/word/styles.xml" loses its own, while a
            // relative "styles.xml" is put into the main part's folder.
            return target.starts_with('/') ? target.substr(1) : folder + target;
        }
    }
    throw DocxError("the document has no styles part");
}

}  // namespace

void Document::set_normal_font_size(double points) {
    pugi::xml_document& styles = impl_->part_for_change(styles_part_name(*impl_));
    const WordNames w(styles.document_element());
    pugi::xml_node normal;
    for (const pugi::xml_node& style : children_named(styles.document_element(), "style", w)) {
        const std::string_view type = style.attribute(w.name("type").c_str()).value();
        const std::string_view id = style.attribute(w.name("styleId").c_str()).value();
        if (type == "paragraph" && id == "Normal") {
            normal = style;
            break;
        }
        // The first default paragraph style is only a fallback: the search goes on, because a
        // later style with the id Normal takes precedence.
        if (type == "paragraph" && !normal &&
            std::string_view(style.attribute(w.name("default").c_str()).value()) == "1") {
            normal = style;
        }
    }
    if (!normal) {
        throw DocxError("the document has no Normal paragraph style");
    }
    pugi::xml_node run_properties = normal.child(w.name("rPr").c_str());
    if (!run_properties) {
        run_properties = normal.append_child(w.name("rPr").c_str());
    }
    pugi::xml_node size = run_properties.child(w.name("sz").c_str());
    if (!size) {
        size = run_properties.append_child(w.name("sz").c_str());
    }
    // The size is stored in half points, so 10.5 points become "21".
    const std::string half_points = std::to_string(std::lround(points * 2));
    pugi::xml_attribute value = size.attribute(w.name("val").c_str());
    if (!value) {
        value = size.append_attribute(w.name("val").c_str());
    }
    value.set_value(half_points.c_str());
}

}  // namespace irvo::docx
