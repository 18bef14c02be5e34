/*
 * Follows relationship files from one part of a package to the next. main_part_name looks in the
 * package-level file for the document's starting part; part_relationships lists what a given part
 * points to, with each target turned into an entry name to look up in the package.
 */
#include "common/files/files.h"
#include "embrix/services/docx/document_impl.h"
#include "embrix/services/docx/package_parts.h"

namespace irvo::docx {
namespace {

// Compared with the end of the type only, since the transitional and strict forms of the standard
// differ in what stands before it.
constexpr std::string_view kOfficeDocumentType = "/officeDocument";

std::string without_leading_slashes(std::string name) {
    while (!name.empty() && name.front() == '/') {
        name.erase(0, 1);
    }
    return name;
}

}  // namespace

std::string main_part_name(const ZipReader& package, std::string_view fallback) {
    if (package.contains("_rels/.rels")) {
        const pugi::xml_document rels = parse_part(package.read("_rels/.rels"), "_rels/.rels");
        for (const pugi::xml_node& rel : rels.document_element().children()) {
            const std::string_view type = rel.attribute("Type").value();
            if (type.ends_with(kOfficeDocumentType)) {
                return without_leading_slashes(rel.attribute("Target").value());
            }
        }
    }
    return std::string(fallback);
}

std::vector<Relationship> part_relationships(const ZipReader& package, std::string_view part_name) {
    const std::size_t slash = part_name.rfind('/');
    // Keeps its "/", so "word/document.xml" leads to "word/_rels/document.xml.rels", and a root
    // part "a.xml" to "_rels/a.xml.rels".
    const std::string folder = slash == std::string_view::npos ? "" : std::string(part_name.substr(0, slash + 1));
    const std::string file = std::string(part_name.substr(folder.size()));
    const std::string rels_name = folder + "_rels/" + file + ".rels";
    std::vector<Relationship> found;
    if (!package.contains(rels_name)) {
        return found;
    }
    const pugi::xml_document rels = parse_part(package.read(rels_name), rels_name);
    for (const pugi::xml_node& rel : rels.document_element().children()) {
        if (std::string_view(rel.attribute("TargetMode").value()) == "External") {
            continue;
        }
        // From the folder "word/", "styles.xml" becomes "word/styles.xml", while
        // "/word/styles.xml" loses its slash and ignores the folder.
        const std::string target = rel.attribute("Target").value();
        // A target is relative to the part's folder unless it starts with "/".
        std::string resolved =
            target.starts_with("/") ? without_leading_slashes(normpath(target)) : normpath(folder + target);
        found.push_back({rel.attribute("Id").value(), rel.attribute("Type").value(), std::move(resolved)});
    }
    return found;
}

}  // namespace irvo::docx
