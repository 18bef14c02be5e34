/*
 * Renders a JSON value as Python-style text through one recursive walk that appends to a single
 * string. The walk lays out lists and objects itself and takes the text of strings, floats,
 * booleans and null from the shared text helpers.
 */
#include "common/json/json.h"
#include "common/text/py_repr.h"

namespace irvo {

namespace {

// Recurses once per nesting level, so stack use grows with the depth of the value.
void write_repr(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += kNoneText;
            break;
        case Json::value_t::boolean:
            out += bool_text(value.get<bool>());
            break;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        // Kept apart from the signed case because 18446744073709551615 read as std::int64_t would
        // print as -1.
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            out += float_repr(value.get<double>());
            break;
        case Json::value_t::string:
            out += py_repr_text(value.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Json& item : value) {
                // The separator goes before every item but the first, so [1,2] gives "[1, 2]" and
                // an empty list gives "[]".
                if (!first) out += ", ";
                first = false;
                write_repr(out, item);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Members come out in the object's own iteration order; nothing is sorted here.
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ", ";
                first = false;
                out += py_repr_text(key);
                out += ": ";
                write_repr(out, item);
            }
            out.push_back('}');
            break;
        }
        default:
            out += "<binary>";
            break;
    }
}

}  // namespace

std::string py_repr(const Json& value) {
    std::string out;
    write_repr(out, value);
    return out;
}

std::string py_str(const Json& value) {
    // Only a top-level string is returned raw; one inside a list or object still goes through
    // py_repr_text.
    if (value.is_string()) return value.get<std::string>();
    return py_repr(value);
}

}  // namespace irvo
