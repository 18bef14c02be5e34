#pragma once

// Reading and writing Office Open XML packages: capped archive reading, a DOCX document with its
// body text, a writer that starts from our own minimal template, the filling of "[[KEY]]" tokens,
// and the cell values of an XLSX workbook, read sheet by sheet as a stream.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace irvo::docx {

// A package that cannot be read or written: not a zip archive, over one of the archive limits,
// a missing or malformed part, or a filled text over its cap. what() says which.
class DocxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an archive may hold before it is refused unread, so that a small file cannot make the
// reader unpack without bound (a "zip bomb").
struct ArchiveLimits {
    std::uint64_t max_archive_bytes = 256ULL * 1024 * 1024;  // the packed file itself
    std::size_t max_entries = 10'000;
    std::uint64_t max_unpacked_bytes = 512ULL * 1024 * 1024;  // all entries together
    // Unpacked size over packed size, checked for entries that unpack beyond ratio_floor_bytes.
    std::uint64_t max_ratio = 250;
    std::uint64_t ratio_floor_bytes = 1024 * 1024;
};

// A zip archive held in memory and checked against the limits when opened. Entries are read
// one at a time; the limits hold for the bytes really unpacked, whatever the archive declares.
class ZipReader {
public:
    // Throws DocxError for bytes that are no zip archive or break a limit.
    explicit ZipReader(std::string bytes, const ArchiveLimits& limits = {});
    ~ZipReader();
    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Entry names in archive order, folders included.
    const std::vector<std::string>& names() const;
    bool contains(std::string_view name) const;
    // Whether the entry is stored without compression.
    bool is_stored(std::string_view name) const;
    // The unpacked bytes of an entry. Throws DocxError when it is missing or damaged.
    std::string read(std::string_view name) const;
    // The unpacked bytes of an entry handed to `sink` block by block as they are unpacked, so that
    // a large entry is never held whole; the sink answers false to stop. The entry's declared
    // size counts against the limits at once. Throws DocxError as read() does.
    void read_stream(std::string_view name, const std::function<bool(std::string_view)>& sink) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One entry of an archive to write.
struct ZipEntry {
    std::string name;
    std::string data;
    bool stored = false;  // true: no compression (media that is compressed already)
};

// The bytes of a new zip archive holding the entries in the given order.
std::string write_zip(const std::vector<ZipEntry>& entries);

// The body text of a document, as a reader of its paragraphs and tables sees it.
struct TableText {
    std::vector<std::vector<std::string>> rows;  // per row, each cell's text
};
struct BodyText {
    std::vector<std::string> paragraphs;  // every body paragraph, empty ones included
    std::vector<TableText> tables;        // every body table, in document order
};

// One piece of a paragraph that the writer adds.
struct Inline {
    enum class Kind { text, line_break };
    Kind kind = Kind::text;
    std::string text;  // Kind::text: "\t" becomes a tab, "\n" and "\r" a line break

    static Inline plain(std::string text) { return {Kind::text, std::move(text)}; }
    static Inline line_break() { return {Kind::line_break, {}}; }
};

// The order in which "[[KEY]]" tokens are replaced: each key's token, in turn, on the result of
// the previous replacement.
using Replacements = std::vector<std::pair<std::string, std::string>>;

// A DOCX document: its package and its main part.
//
// Paragraph text, when read, is the text of the paragraph's runs, including those inside
// hyperlinks, insertions, fields and content controls: a tab gives "\t", a line, page or column
// break "\n", a non-breaking hyphen "-". Deleted text, field codes and text boxes are left out.
// The body's paragraphs and tables are those directly in the body (also inside block-level
// content controls); a cell's text is its own paragraphs' texts joined by "\n" (tables nested
// in a cell are not read). Headers and footers are never read or changed.
class Document {
public:
    // Throws std::system_error when the file cannot be read, DocxError when it is no DOCX.
    static Document open(const std::filesystem::path& path, const ArchiveLimits& limits = {});
    static Document from_bytes(std::string bytes, const ArchiveLimits& limits = {});
    // A new document from our own template: US Letter, one-inch margins, the paragraph styles
    // "Normal" (the default) and "Heading1" to "Heading3".
    static Document blank();

    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    BodyText body_text() const;

    // Appends a paragraph at the end of the body, in the paragraph style with that id (the
    // default style when empty). Characters that XML cannot hold are dropped.
    void add_paragraph(const std::vector<Inline>& content, std::string_view style_id = {});

    // Sets the font size of the "Normal" paragraph style.
    void set_normal_font_size(double points);

    // Replaces the tokens in every body paragraph and in every paragraph of every cell of every
    // body table whose text is not empty. Each such paragraph is rewritten from its whole text
    // (so a token split over differently formatted runs is found) and becomes one run without
    // character formatting; its paragraph style stays. Throws DocxError, leaving the document
    // in an unspecified state, when the rewritten texts together would pass `max_text_bytes`.
    void fill_tokens(const Replacements& replacements, std::size_t max_text_bytes);

    // The package as it now stands.
    std::string to_bytes() const;
    // Writes the package to `path` in one step (see write_file_atomically).
    void save(const std::filesystem::path& path) const;

    struct Impl;

private:
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The lines a text extractor takes from a body: the text of every paragraph that is not blank
// (trimmed when `trim_paragraphs`, else as it is), then, for every table row in document order
// with at least one cell that is not blank, the trimmed texts of those cells joined by " | ".
std::vector<std::string> body_text_lines(const BodyText& body, bool trim_paragraphs);

// The bytes of a package file, refused unread (DocxError) when it is larger than the limits
// allow. Only a regular file is read (a FIFO or device never blocks the caller); other failures
// throw std::system_error naming the path.
std::string read_package_file(const std::filesystem::path& path, const ArchiveLimits& limits);

// One cell of a worksheet row: its column (0 for A) and its value as text.
struct WorkbookCell {
    std::uint32_t column = 0;
    std::string value;
};

// An XLSX workbook: its worksheets in workbook order, whose rows are read as a stream, so that
// memory does not grow with the size of a sheet.
//
// Values are the stored ones (formulas are never evaluated; a formula cell gives its cached
// result): shared and inline strings as written, numbers in their stored text form, booleans
// "TRUE" and "FALSE", errors as their code ("#DIV/0!"). A number whose number format shows a
// date, a time or both reads as what a user of the file reads, in ISO form: "2024-01-31",
// "09:30:00", "2024-03-17 09:30:00", or a duration "36:00:00", in the workbook's date system
// (1900, or 1904 when the workbook says so).
class Workbook {
public:
    // Throws std::system_error when the file cannot be read, DocxError when it is no XLSX.
    static Workbook open(const std::filesystem::path& path, const ArchiveLimits& limits = {});
    static Workbook from_bytes(std::string bytes, const ArchiveLimits& limits = {});

    ~Workbook();
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    // The names of the worksheets (chart sheets are left out), in workbook order.
    const std::vector<std::string>& sheet_names() const;

    // Walks the rows of the worksheet at `index` in the order the sheet lists them. Only the
    // cells the sheet holds are visited: `on_row` gets, for each row that holds at least one
    // cell, those cells in their order; it answers false to end the walk. Throws DocxError for
    // a damaged sheet.
    using RowSink = std::function<bool(const std::vector<WorkbookCell>& cells)>;
    void read_sheet(std::size_t index, const RowSink& on_row) const;

    struct Impl;

private:
    explicit Workbook(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The text that XML 1.0 can hold: control characters other than tab, line feed and carriage
// return, U+FFFE and U+FFFF are dropped; bytes that are not UTF-8 become U+FFFD.
std::string xml_safe_text(std::string_view text);

}  // namespace irvo::docx
