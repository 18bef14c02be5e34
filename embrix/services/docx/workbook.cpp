/*
 * Opens an XLSX package and hands the cells of a chosen sheet, row by row, to a callback as
 * display text. Opening reads the workbook part for the sheet list and date system, then loads the
 * shared strings and number formats, which cells refer to by index. Sheets themselves are streamed
 * only on request, through a reader that collects one row at a time and resolves each cell when
 * its element ends. Shared strings and formats must therefore be complete before a sheet is read.
 */
#include <charconv>
#include <optional>

#include "embrix/services/docx/cell_number_format.h"
#include "embrix/services/docx/document_impl.h"
#include "embrix/services/docx/package_parts.h"
#include "embrix/services/docx/xml_stream.h"

namespace irvo::docx {
namespace {

// A sheet has at most this many columns (A to XFD); cells beyond are not read.
constexpr std::uint32_t kMaxColumns = 16384;

std::string_view local_name(const pugi::xml_node& node) {
    return docx::local_name(node.name());
}

// Comparing without the prefix lets "id" find a sheet's r:id and not its sheetId. An absent
// attribute and an empty one give the same result.
std::string_view local_attribute(const pugi::xml_node& node, std::string_view name) {
    for (const pugi::xml_attribute& attribute : node.attributes()) {
        if (docx::local_name(attribute.name()) == name) {
            return attribute.value();
        }
    }
    return {};
}

// The column of a cell reference such as "AB12" (0 for A), or nothing when it names none.
std::optional<std::uint32_t> reference_column(std::string_view reference) {
    std::uint32_t column = 0;
    std::size_t letters = 0;
    for (const char c : reference) {
        if (c < 'A' || c > 'Z') {
            break;
        }
        // Letters count as base 26 digits from 1 to 26: "AB" is 1 * 26 + 2 = 28, which is column
        // 27 when counted from 0.
        column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
        // Three letters reach 18278 at most, so the number cannot overflow however long the
        // reference is. The limit check below then refuses "XFE", which is 16385.
        if (++letters > 3) {
            return std::nullopt;
        }
    }
    if (letters == 0 || column > kMaxColumns) {
        return std::nullopt;
    }
    return column - 1;
}

// The shared strings of a workbook in one buffer: string i is text[offsets[i], offsets[i + 1]).
struct SharedStrings {
    std::string text;
    // The leading 0 lets string 0 be cut out like the others, and keeps the size at least 1, so
    // that the subtraction in at() cannot wrap.
    std::vector<std::size_t> offsets{0};

    std::string_view at(std::size_t index) const {
        if (index >= offsets.size() - 1) {  // offsets holds one more entry than there are strings
            return {};
        }
        return std::string_view(text).substr(offsets[index], offsets[index + 1] - offsets[index]);
    }
};

// Reads <si> items: the text of their <t> elements, phonetic runs (<rPh>) left out.
class SharedStringsReader : public XmlStreamHandler {
public:
    explicit SharedStringsReader(SharedStrings& strings) : strings_(strings) {}

    void start(std::string_view name, const char**) override {
        if (name == "si") {
            in_item_ = true;
        } else if (name == "rPh") {
            ++phonetic_;
        } else if (name == "t" && in_item_ && phonetic_ == 0) {
            in_text_ = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "si") {
            in_item_ = false;
            // Closes the string even when it got no text. Skipping empty items would shift the
            // index of each later string.
            strings_.offsets.push_back(strings_.text.size());
        } else if (name == "rPh" && phonetic_ > 0) {
            --phonetic_;
        } else if (name == "t") {
            in_text_ = false;
        }
    }
    void text(std::string_view text) override {
        if (in_text_) {
            strings_.text.append(text);
        }
    }

private:
    SharedStrings& strings_;
    bool in_item_ = false;
    bool in_text_ = false;
    int phonetic_ = 0;
};

// How the workbook shows its numbers: each cell format's number format, and the date system.
struct NumberDisplay {
    std::vector<CellNumberFormat> formats;  // by cell format index (a cell's "s")
    bool date1904 = false;
};

// Reads <row> elements and hands each row's cells on.
class SheetReader : public XmlStreamHandler {
public:
    // Only references are kept, so the strings, the display settings and the callback must outlive
    // the reader.
    SheetReader(const SharedStrings& strings, const NumberDisplay& display, const Workbook::RowSink& on_row)
        : strings_(strings), display_(display), on_row_(on_row) {}

    void start(std::string_view name, const char** attributes) override {
        if (name == "row") {
            in_row_ = true;
            cells_.clear();
            next_column_ = 0;
        } else if (name == "c" && in_row_) {
            in_cell_ = true;
            // The type and style are copied into members because expat's attribute strings last
            // only for this call, while cell_value() needs them at the end of the cell.
            type_ = attribute(attributes, "t");
            style_ = attribute(attributes, "s");
            const std::optional<std::uint32_t> column = reference_column(attribute(attributes, "r"));
            // A cell without a reference follows the one before it: after a cell in column 1 it
            // lands in column 2, and the first of a row lands in column 0.
            column_ = column ? *column : next_column_;
            value_.clear();
            inline_.clear();
        } else if (in_cell_ && name == "v") {
            in_value_ = true;
        } else if (in_cell_ && name == "is") {
            in_inline_ = true;
        } else if (in_inline_ && name == "rPh") {
            ++phonetic_;
        } else if (in_inline_ && name == "t" && phonetic_ == 0) {
            in_inline_text_ = true;
        }
    }

    void end(std::string_view name) override {
        if (name == "row" && in_row_) {
            in_row_ = false;
            // Rows without cells are not reported. A callback that returns false sets the stop
            // flag, which ends the parse without an error.
            if (!cells_.empty() && !on_row_(cells_)) {
                stop = true;
            }
        } else if (name == "c" && in_cell_) {
            in_cell_ = false;
            // A named column is already within the limit here; only counting on from the last
            // column can reach 16384.
            if (column_ < kMaxColumns) {
                cells_.push_back({column_, cell_value()});
                next_column_ = column_ + 1;
            }
        } else if (name == "v") {
            in_value_ = false;
        } else if (name == "is") {
            in_inline_ = false;
        } else if (name == "rPh" && phonetic_ > 0) {
            --phonetic_;
        } else if (name == "t") {
            in_inline_text_ = false;
        }
    }

    void text(std::string_view text) override {
        // Text may come in pieces, so it is appended. Text outside a value or an inline string,
        // such as line breaks between elements, is dropped.
        if (in_value_) {
            value_.append(text);
        } else if (in_inline_text_) {
            inline_.append(text);
        }
    }

private:
    // Turns the collected text into what the cell shows, according to its type. A shared string
    // cell holds an index, so "3" gives the fourth string; an index that is malformed or out of
    // range gives an empty text.
    std::string cell_value() const {
        if (type_ == "s") {
            std::size_t index = 0;
            const auto [end, error] = std::from_chars(value_.data(), value_.data() + value_.size(), index);
            return error == std::errc() && end == value_.data() + value_.size() ? std::string(strings_.at(index))
                                                                                : std::string();
        }
        if (type_ == "inlineStr") {
            return inline_;
        }
        if (type_ == "b") {
            // Anything but 1 or 0 is passed on as it stands.
            return value_ == "1" ? "TRUE" : value_ == "0" ? "FALSE" : value_;
        }
        if (type_.empty() || type_ == "n") {
            // A number whose format shows a date or a time reads as one.
            std::size_t index = 0;  // a cell without a format has the first one
            const auto [end, error] = std::from_chars(style_.data(), style_.data() + style_.size(), index);
            // An empty style makes from_chars report an error but leaves the index at 0, so it is
            // accepted separately. A malformed style gets no format at all.
            const bool named = style_.empty() || (error == std::errc() && end == style_.data() + style_.size());
            if (named && index < display_.formats.size()) {
                // Nothing comes back for a plain number format or a value that is no valid serial
                // day; the stored text is then used unchanged.
                if (std::optional<std::string> shown =
                        serial_date_text(value_, display_.formats[index], display_.date1904)) {
                    return std::move(*shown);
                }
            }
        }
        return value_;
    }

    const SharedStrings& strings_;
    const NumberDisplay& display_;
    const Workbook::RowSink& on_row_;
    std::vector<WorkbookCell> cells_;
    bool in_row_ = false;
    bool in_cell_ = false;
    bool in_value_ = false;
    bool in_inline_ = false;
    bool in_inline_text_ = false;
    int phonetic_ = 0;
    std::uint32_t column_ = 0;
    std::uint32_t next_column_ = 0;
    std::string type_;
    std::string style_;
    std::string value_;
    std::string inline_;
};

}  // namespace

// The names and sheet parts run in parallel: names[i] belongs to sheet_parts[i], so from_bytes
// must append to both together.
struct Workbook::Impl {
    ZipReader package;
    std::vector<std::string> names;
    std::vector<std::string> sheet_parts;
    SharedStrings strings;
    NumberDisplay display;
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The destructor and moves are defined here because destroying the unique_ptr needs the complete
// Impl.
Workbook::~Workbook() = default;
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;

Workbook Workbook::from_bytes(std::string bytes, const ArchiveLimits& limits) {
    auto impl = std::unique_ptr<Impl>(new Impl{ZipReader(std::move(bytes), limits), {}, {}, {}, {}});
    const ZipReader& package = impl->package;
    const std::string main_name = main_part_name(package, "xl/workbook.xml");
    if (!package.contains(main_name)) {
        throw DocxError("not an XLSX workbook: the package has no workbook part");
    }
    const pugi::xml_document workbook = parse_part(package.read(main_name), main_name);
    const pugi::xml_node root = workbook.document_element();
    if (local_name(root) != "workbook") {
        throw DocxError("not an XLSX workbook: the main part is no workbook");
    }
    const std::vector<Relationship> relationships = part_relationships(package, main_name);

    for (const pugi::xml_node& section : root.children()) {
        if (local_name(section) == "workbookPr") {
            const std::string_view date1904 = local_attribute(section, "date1904");
            // Both spellings of an XML boolean count. Without the attribute the 1900 system stays
            // in force.
            impl->display.date1904 = date1904 == "1" || date1904 == "true";
        }
        if (local_name(section) != "sheets") {
            continue;
        }
        for (const pugi::xml_node& sheet : section.children()) {
            if (local_name(sheet) != "sheet") {
                continue;
            }
            const std::string_view id = local_attribute(sheet, "id");
            for (const Relationship& relationship : relationships) {
                if (relationship.id != id || !relationship.type.ends_with("/worksheet")) {
                    continue;  // chart sheets and dialog sheets hold no cells
                }
                // Checked on opening, so that a missing sheet part fails here and not in a later
                // read_sheet call.
                if (!package.contains(relationship.target)) {
                    throw DocxError("the workbook has no part " + relationship.target);
                }
                impl->names.emplace_back(sheet.attribute("name").value());
                impl->sheet_parts.push_back(relationship.target);
                // One match is enough; going on would list the sheet twice if a relationship id
                // were repeated.
                break;
            }
        }
    }
    // A workbook may lack this part. The table then stays empty and each shared string cell reads
    // as empty text.
    for (const Relationship& relationship : relationships) {
        if (relationship.type.ends_with("/sharedStrings") && package.contains(relationship.target)) {
            SharedStringsReader reader(impl->strings);
            stream_part(package, relationship.target, reader);
            break;
        }
    }
    // Without a styles part the format list stays empty, and numbers are handed on as stored.
    for (const Relationship& relationship : relationships) {
        if (relationship.type.ends_with("/styles") && package.contains(relationship.target)) {
            impl->display.formats = read_cell_number_formats(package, relationship.target);
            break;
        }
    }
    return Workbook(std::move(impl));
}

Workbook Workbook::open(const std::filesystem::path& path, const ArchiveLimits& limits) {
    // The limits apply twice: first to the file's size, then to the archive's entries and their
    // unpacked sizes.
    return from_bytes(read_package_file(path, limits), limits);
}

const std::vector<std::string>& Workbook::sheet_names() const {
    return impl_->names;
}

// Each call streams the part again with a fresh reader and uses up more of the package's unpacking
// allowance. An index beyond the sheet list throws std::out_of_range.
void Workbook::read_sheet(std::size_t index, const RowSink& on_row) const {
    SheetReader reader(impl_->strings, impl_->display, on_row);
    stream_part(impl_->package, impl_->sheet_parts.at(index), reader);
}

}  // namespace irvo::docx
