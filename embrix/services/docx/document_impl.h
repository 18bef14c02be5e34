#pragma once

// The inside of a DOCX document, shared by the files that implement it.

#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>

#include "embrix/services/docx/docx.h"

namespace irvo::docx {

inline constexpr const char* kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kStrictWordNamespace = "http://purl.oclc.org/ooxml/wordprocessingml/main";

// Element and attribute names of WordprocessingML under the prefix that a part binds to its
// namespace ("w" in practice, but any prefix, or none, is read).
struct WordNames {
    explicit WordNames(const pugi::xml_node& root);

    std::string name(const char* local) const { return prefix_ + local; }
    bool is(const pugi::xml_node& node, const char* local) const;

private:
    std::string prefix_;  // "w:" or "" for the default namespace
};

// An XML part parsed for reading and rewriting: white space in text is kept, no DTD is read and
// no entity other than the five predefined ones and character references is expanded.
pugi::xml_document parse_part(const std::string& bytes, const std::string& part_name);

// The part's text, as compact as it was read, with its XML declaration.
std::string serialize_part(const pugi::xml_document& part);

struct Document::Impl {
    std::optional<ZipReader> package;   // absent for a blank document
    std::vector<ZipEntry> blank_parts;  // a blank document's parts
    std::string main_name;              // e.g. "word/document.xml"
    pugi::xml_document main;
    std::map<std::string, pugi::xml_document> changed;  // other parts parsed for change

    WordNames names() const { return WordNames(main.document_element()); }
    pugi::xml_node body() const;

    // A part other than the main one, parsed for change and kept so that to_bytes writes it.
    pugi::xml_document& part_for_change(const std::string& part_name);
};

// Text of one paragraph (see Document).
std::string paragraph_text(const pugi::xml_node& paragraph, const WordNames& w);

// Replaces the paragraph's content, keeping its properties, with one run holding `text`.
void set_paragraph_text(pugi::xml_node paragraph, std::string_view text, const WordNames& w);

// Appends to `run` the text with tabs and line breaks as their own elements.
void append_run_text(pugi::xml_node run, std::string_view text, const WordNames& w);

// The body-level paragraphs and tables in document order (also inside block-level content
// controls and custom XML), and the direct paragraphs of a cell.
std::vector<pugi::xml_node> body_paragraphs(const pugi::xml_node& body, const WordNames& w);
std::vector<pugi::xml_node> body_tables(const pugi::xml_node& body, const WordNames& w);
std::vector<pugi::xml_node> children_named(const pugi::xml_node& parent, const char* local, const WordNames& w);

// The parts of our own blank document.
std::vector<ZipEntry> blank_document_parts();

}  // namespace irvo::docx
