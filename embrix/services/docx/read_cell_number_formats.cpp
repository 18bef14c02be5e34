#include <charconv>
#include <unordered_map>

#include "embrix/services/docx/cell_number_format.h"
#include "embrix/services/docx/xml_stream.h"

namespace irvo::docx {
namespace {

std::optional<std::uint32_t> parse_id(std::string_view text) {
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// Reads the codes of <numFmts> and the number format id of each <xf> of <cellXfs>.
class StylesReader : public XmlStreamHandler {
public:
    void start(std::string_view name, const char** attributes) override {
        if (name == "numFmts") {
            in_codes_ = true;
        } else if (name == "numFmt" && in_codes_) {
            if (const std::optional<std::uint32_t> id = parse_id(attribute(attributes, "numFmtId"))) {
                codes[*id] = number_format_of_code(attribute(attributes, "formatCode"));
            }
        } else if (name == "cellXfs") {
            in_cell_formats_ = true;
        } else if (name == "xf" && in_cell_formats_) {
            // A format without an id, or with one that is no number, shows "General".
            format_ids.push_back(parse_id(attribute(attributes, "numFmtId")).value_or(0));
        }
    }
    void end(std::string_view name) override {
        if (name == "numFmts") in_codes_ = false;
        if (name == "cellXfs") in_cell_formats_ = false;
    }
    void text(std::string_view) override {}

    std::unordered_map<std::uint32_t, CellNumberFormat> codes;
    std::vector<std::uint32_t> format_ids;

private:
    bool in_codes_ = false;  // <numFmt> also stands in conditional formats (<dxfs>), which are not read
    bool in_cell_formats_ = false;
};

}  // namespace

std::vector<CellNumberFormat> read_cell_number_formats(const ZipReader& package, const std::string& part_name) {
    StylesReader reader;
    stream_part(package, part_name, reader);
    std::vector<CellNumberFormat> formats;
    formats.reserve(reader.format_ids.size());
    for (const std::uint32_t id : reader.format_ids) {
        const auto own = reader.codes.find(id);
        formats.push_back(own != reader.codes.end() ? own->second : builtin_number_format(id));
    }
    return formats;
}

}  // namespace irvo::docx
