/*
 * Builds the five parts of a minimal empty DOCX as serialized XML, ready to be zipped or parsed.
 * The content types and the two relationship parts tie the package together: the package points to
 * the main document, which points to the styles. Part names, relationship targets and content-type
 * overrides must agree, so renaming a part means changing all of them.
 */
#include "embrix/services/docx/document_impl.h"

namespace irvo::docx {
namespace {

constexpr const char* kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelationshipTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A new part with its XML declaration and a root element.
struct NewPart {
    pugi::xml_document document;
    // A handle into the document above, which owns the nodes; it is valid only as long as that
    // document lives.
    pugi::xml_node root;

    explicit NewPart(const char* root_name) {
        pugi::xml_node declaration = document.append_child(pugi::node_declaration);
        declaration.append_attribute("version").set_value("1.0");
        declaration.append_attribute("encoding").set_value("UTF-8");
        declaration.append_attribute("standalone").set_value("yes");
        root = document.append_child(root_name);
    }
};

// Appends in call order, which becomes the element order in the file; the returned node lets calls
// be nested to build a path.
pugi::xml_node add(pugi::xml_node parent, const char* name,
                   std::initializer_list<std::pair<const char*, const char*>> attributes = {}) {
    pugi::xml_node node = parent.append_child(name);
    for (const auto& [key, value] : attributes) {
        node.append_attribute(key).set_value(value);
    }
    return node;
}

std::string content_types() {
    NewPart part("Types");
    part.root.append_attribute("xmlns").set_value("http://schemas.openxmlformats.org/package/2006/content-types");
    add(part.root, "Default",
        {{"Extension", "rels"}, {"ContentType", "application/vnd.openxmlformats-package.relationships+xml"}});
    add(part.root, "Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}});
    // The "xml" default above is too general for a reader to recognise the main document, so this
    // part and the styles get overrides by absolute part name.
    add(part.root, "Override",
        {{"PartName", "/word/document.xml"},
         {"ContentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}});
    add(part.root, "Override",
        {{"PartName", "/word/styles.xml"},
         {"ContentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"}});
    return serialize_part(part.document);
}

// Serves both relationship parts. The target is relative to the folder of the part that owns the
// relationships: "styles.xml" from word/document.xml means word/styles.xml. The fixed id is enough
// because each part holds a single relationship.
std::string relationships(const char* type, const char* target) {
    NewPart part("Relationships");
    part.root.append_attribute("xmlns").set_value(kRelationshipsNamespace);
    // Kept in a named string because the attribute list below holds bare pointers.
    const std::string full_type = std::string(kRelationshipTypes) + type;
    add(part.root, "Relationship", {{"Id", "rId1"}, {"Type", full_type.c_str()}, {"Target", target}});
    return serialize_part(part.document);
}

std::string main_document() {
    NewPart part("w:document");
    part.root.append_attribute("xmlns:w").set_value(kWordNamespace);
    part.root.append_attribute("xmlns:r").set_value(
        "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
    // The section properties are the body's only child at first; Document::add_paragraph inserts
    // new paragraphs before them.
    pugi::xml_node section = add(add(part.root, "w:body"), "w:sectPr");
    add(section, "w:pgSz", {{"w:w", "12240"}, {"w:h", "15840"}});  // US Letter in twentieths of a point
    // 1440 twentieths of a point are one inch, which leaves 12240 - 2 * 1440 = 9360, or 6.5
    // inches, for the text.
    add(section, "w:pgMar",
        {{"w:top", "1440"},
         {"w:right", "1440"},
         {"w:bottom", "1440"},
         {"w:left", "1440"},
         {"w:header", "720"},
         {"w:footer", "720"},
         {"w:gutter", "0"}});
    add(section, "w:cols", {{"w:space", "720"}});
    return serialize_part(part.document);
}

// A negative outline level marks the default style, which gets no heading properties and ignores
// the colour, so null may be passed for it. Levels from 0 up make headings: 0 is the top level,
// used by Heading1.
void add_paragraph_style(pugi::xml_node styles, const char* id, const char* name, int outline_level, const char* size,
                         const char* colour) {
    pugi::xml_node style = add(styles, "w:style", {{"w:type", "paragraph"}, {"w:styleId", id}});
    if (outline_level < 0) {
        style.append_attribute("w:default").set_value("1");
    }
    add(style, "w:name", {{"w:val", name}});
    if (outline_level >= 0) {
        add(style, "w:basedOn", {{"w:val", "Normal"}});
        add(style, "w:next", {{"w:val", "Normal"}});
        add(style, "w:uiPriority", {{"w:val", "9"}});
    }
    // The schema fixes the order of a style's children, with this element after the priority and
    // before the paragraph properties; hence the two separate tests of the level.
    add(style, "w:qFormat");
    if (outline_level >= 0) {
        pugi::xml_node paragraph = add(style, "w:pPr");
        add(paragraph, "w:keepNext");
        add(paragraph, "w:keepLines");
        // Twentieths of a point: 12 points before a top-level heading, 2 before the others.
        add(paragraph, "w:spacing", {{"w:before", outline_level == 0 ? "240" : "40"}, {"w:after", "0"}});
        add(paragraph, "w:outlineLvl", {{"w:val", std::to_string(outline_level).c_str()}});
    }
    pugi::xml_node run = add(style, "w:rPr");
    if (outline_level >= 0) {
        add(run, "w:b");
        add(run, "w:color", {{"w:val", colour}});
    }
    // Font sizes count half points, so "32" is 16 points; the second element sets the size for
    // complex scripts.
    add(run, "w:sz", {{"w:val", size}});
    add(run, "w:szCs", {{"w:val", size}});
}

std::string styles() {
    NewPart part("w:styles");
    part.root.append_attribute("xmlns:w").set_value(kWordNamespace);
    pugi::xml_node defaults = add(part.root, "w:docDefaults");
    pugi::xml_node run = add(add(defaults, "w:rPrDefault"), "w:rPr");
    add(run, "w:rFonts",
        {{"w:ascii", "Calibri"}, {"w:hAnsi", "Calibri"}, {"w:eastAsia", "Calibri"}, {"w:cs", "Calibri"}});
    add(run, "w:sz", {{"w:val", "22"}});
    add(run, "w:szCs", {{"w:val", "22"}});
    add(run, "w:lang", {{"w:val", "en-US"}, {"w:eastAsia", "en-US"}, {"w:bidi", "ar-SA"}});
    pugi::xml_node paragraph = add(add(defaults, "w:pPrDefault"), "w:pPr");
    // With the "auto" rule the line value counts 240ths of a line: 259 is about 1.08 lines. The
    // 160 after a paragraph is 8 points.
    add(paragraph, "w:spacing", {{"w:after", "160"}, {"w:line", "259"}, {"w:lineRule", "auto"}});

    // The headings name "Normal" as their base and following style, so its id must stay as it is.
    add_paragraph_style(part.root, "Normal", "Normal", -1, "22", nullptr);
    add_paragraph_style(part.root, "Heading1", "heading 1", 0, "32", "2F5496");
    add_paragraph_style(part.root, "Heading2", "heading 2", 1, "26", "2F5496");
    add_paragraph_style(part.root, "Heading3", "heading 3", 2, "24", "1F3763");
    return serialize_part(part.document);
}

}  // namespace

std::vector<ZipEntry> blank_document_parts() {
    return {
        {"[Content_Types].xml", content_types(), false},
        {"_rels/.rels", relationships("officeDocument", "word/document.xml"), false},
        {"word/document.xml", main_document(), false},
        {"word/_rels/document.xml.rels", relationships("styles", "styles.xml"), false},
        {"word/styles.xml", styles(), false},
    };
}

}  // namespace irvo::docx
