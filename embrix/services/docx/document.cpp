/*
 * Loads a DOCX from bytes, a file or the built-in blank parts, and writes it back as a ZIP
 * package. The main part is parsed at once, while other parts are parsed only when someone asks to
 * change them. Saving serializes the parsed parts and copies the rest as they were, in the
 * original order, so content this code does not know survives.
 */
#include "common/files/files.h"
#include "embrix/services/docx/document_impl.h"
#include "embrix/services/docx/package_parts.h"

namespace irvo::docx {
namespace {

void load_main(Document::Impl& impl, const std::string& bytes) {
    impl.main = parse_part(bytes, impl.main_name);
    const pugi::xml_node root = impl.main.document_element();
    const std::string_view name = root.name();
    if (!name.ends_with("document") || !WordNames(root).is(root, "document")) {
        throw DocxError("not a DOCX document: the main part is no word-processing document");
    }
}

}  // namespace

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Document Document::from_bytes(std::string bytes, const ArchiveLimits& limits) {
    auto impl = std::make_unique<Impl>();
    impl->package.emplace(std::move(bytes), limits);
    impl->main_name = main_part_name(*impl->package, "word/document.xml");
    if (!impl->package->contains(impl->main_name)) {
        throw DocxError("not a DOCX document: the package has no main document part");
    }
    // The package stays in the Impl after this, since the other parts are read from it later.
    load_main(*impl, impl->package->read(impl->main_name));
    return Document(std::move(impl));
}

Document Document::open(const std::filesystem::path& path, const ArchiveLimits& limits) {
    return from_bytes(read_package_file(path, limits), limits);
}

Document Document::blank() {
    auto impl = std::make_unique<Impl>();
    impl->blank_parts = blank_document_parts();
    impl->main_name = "word/document.xml";
    for (const ZipEntry& part : impl->blank_parts) {
        if (part.name == impl->main_name) {
            load_main(*impl, part.data);
        }
    }
    return Document(std::move(impl));
}

pugi::xml_node Document::Impl::body() const {
    const WordNames w = names();
    // Null when the document has no body; add_paragraph relies on that to create one.
    return main.document_element().child(w.name("body").c_str());
}

// Parses a part on first request and returns the same tree afterwards, so successive changes add
// up. Not for the main part: to_bytes writes that from `main`, and changes made to a copy here
// would be lost.
pugi::xml_document& Document::Impl::part_for_change(const std::string& part_name) {
    if (const auto found = changed.find(part_name); found != changed.end()) {
        return found->second;
    }
    std::string bytes;
    if (package) {
        bytes = package->read(part_name);
    } else {
        for (const ZipEntry& part : blank_parts) {
            if (part.name == part_name) {
                bytes = part.data;
            }
        }
    }
    return changed.emplace(part_name, parse_part(bytes, part_name)).first->second;
}

std::string Document::to_bytes() const {
    std::vector<ZipEntry> entries;
    // `raw` is a callable so that the original bytes are fetched only for parts that are copied
    // unchanged.
    const auto add = [&](const std::string& name, bool stored, const auto& raw) {
        if (name.ends_with('/')) {
            return;  // folder entries carry nothing
        }
        if (name == impl_->main_name) {
            entries.push_back({name, serialize_part(impl_->main), false});
        } else if (const auto found = impl_->changed.find(name); found != impl_->changed.end()) {
            entries.push_back({name, serialize_part(found->second), false});
        } else {
            // Only untouched parts keep their stored flag; serialized ones are written with it
            // off.
            entries.push_back({name, raw(), stored});
        }
    };
    if (impl_->package) {
        for (const std::string& name : impl_->package->names()) {
            add(name, impl_->package->is_stored(name), [&] { return impl_->package->read(name); });
        }
    } else {
        for (const ZipEntry& part : impl_->blank_parts) {
            add(part.name, part.stored, [&] { return part.data; });
        }
    }
    return write_zip(entries);
}

void Document::save(const std::filesystem::path& path) const {
    // The whole package is built in memory before the file is touched, so a failure while
    // serializing leaves an existing file as it was.
    write_file_atomically(path, to_bytes());
}

}  // namespace irvo::docx
