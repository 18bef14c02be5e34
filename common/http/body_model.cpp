/*
 * Validates JSON against a declared record and builds a new, converted copy of it. check_model
 * walks the fields and hands each value to check_value, which calls check_model again for the
 * items of a list, so records nest as deep as their models do. All of them append to one shared
 * error list, and each level tells its own failure by whether that list grew while it ran.
 * Checking goes on after a bad field, so one pass reports the failures of all fields.
 */
#include "common/http/body_model.h"

#include <algorithm>
#include <string_view>

#include "common/http/validation.h"
#include "common/text/code_points.h"

namespace irvo {
namespace {

using nlohmann::ordered_json;
namespace v = validation;

// Joins the choices for a message: a, b and c become 'a', 'b' or 'c', and a single choice stands
// alone in its quotes.
std::string quoted_choices(const std::vector<std::string>& choices) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i > 0) {
            text += i + 1 == choices.size() ? " or " : ", ";
        }
        text += "'" + choices[i] + "'";
    }
    return text;
}

// Compares the converted number in `measure` but reports `value`, the input as the client sent it.
// Both limits are inclusive: with min 1, a 0 fails with "ge" 1 and a 1 passes.
void check_bounds(const Field& field, const ordered_json& value, double measure, const ordered_json& loc,
                  ordered_json& errors) {
    if (field.min && measure < static_cast<double>(*field.min)) {
        errors.push_back(v::error_item("greater_than_equal", loc,
                                       "Input should be greater than or equal to " + std::to_string(*field.min), value,
                                       {{"ge", *field.min}}));
    } else if (field.max && measure > static_cast<double>(*field.max)) {
        errors.push_back(v::error_item("less_than_equal", loc,
                                       "Input should be less than or equal to " + std::to_string(*field.max), value,
                                       {{"le", *field.max}}));
    }
}

// Counts code points, not bytes, so "é" stored as two UTF-8 bytes has length 1. The value must
// already be a string, as get_ref throws on another type; check_value therefore calls this after
// to_text has succeeded.
void check_length(const Field& field, const ordered_json& value, const ordered_json& loc, ordered_json& errors) {
    const auto length = static_cast<std::int64_t>(cp_length(value.get_ref<const std::string&>()));
    const auto plural = [](std::int64_t n) { return std::to_string(n) + (n == 1 ? " character" : " characters"); };
    if (field.min && length < *field.min) {
        errors.push_back(v::error_item("string_too_short", loc, "String should have at least " + plural(*field.min),
                                       value, {{"min_length", *field.min}}));
    } else if (field.max && length > *field.max) {
        errors.push_back(v::error_item("string_too_long", loc, "String should have at most " + plural(*field.max),
                                       value, {{"max_length", *field.max}}));
    }
}

std::optional<ordered_json> check_value(const Field& field, const ordered_json& value, const ordered_json& loc,
                                        ordered_json& errors) {
    // Comes first so that a nullable field takes null whatever its type or choices. For other
    // fields null goes on to the checks below like any other value.
    if (value.is_null() && field.nullable) {
        return value;
    }
    // A field with choices is settled here: its type, min and max are not looked at. The match is
    // exact, including letter case.
    if (!field.choices.empty()) {
        if (value.is_string() && std::find(field.choices.begin(), field.choices.end(),
                                           value.get_ref<const std::string&>()) != field.choices.end()) {
            return value;
        }
        const std::string expected = quoted_choices(field.choices);
        errors.push_back(
            v::error_item("literal_error", loc, "Input should be " + expected, value, {{"expected", expected}}));
        return std::nullopt;
    }
    // The list may already hold failures of earlier fields, so growth is what counts, not whether
    // it is empty.
    const std::size_t before = errors.size();
    std::optional<ordered_json> result;
    switch (field.type) {
        case FieldType::text:
            result = v::to_text(value, loc, errors);
            if (result) {
                check_length(field, *result, loc, errors);
            }
            break;
        case FieldType::integer:
            result = v::to_integer(value, loc, errors);
            if (result) {
                check_bounds(field, value, static_cast<double>(result->get<std::int64_t>()), loc, errors);
            }
            break;
        case FieldType::number:
            result = v::to_number(value, loc, errors);
            if (result) {
                check_bounds(field, value, result->get<double>(), loc, errors);
            }
            break;
        case FieldType::boolean:
            result = v::to_boolean(value, loc, errors);
            break;
        case FieldType::list:
            if (!value.is_array()) {
                errors.push_back(v::error_item("list_type", loc, "Input should be a valid list", value));
                return std::nullopt;
            }
            result = ordered_json::array();
            for (std::size_t i = 0; i < value.size(); ++i) {
                // A bad item leaves a null in the list but also an error, so the whole list is
                // dropped below and the null does not reach a handler. The remaining items are
                // still checked, each located by its index. Without an item model, elements are
                // copied unchecked.
                result->push_back(field.items ? check_model(*field.items, value[i], v::extend(loc, i), errors)
                                              : value[i]);
            }
            break;
        case FieldType::object:
            if (!value.is_object()) {
                errors.push_back(v::error_item("dict_type", loc, "Input should be a valid dictionary", value));
                return std::nullopt;
            }
            // Copied as it is; nothing inside the object is checked.
            result = value;
            break;
        case FieldType::any:
            result = value;
            break;
    }
    // Needed even when `result` is set, since a value can convert well and then fail its bounds or
    // length.
    if (errors.size() != before) {
        return std::nullopt;
    }
    return result;
}

}  // namespace

ordered_json check_model(const BodyModel& model, const ordered_json& input, const ordered_json& loc,
                         ordered_json& errors) {
    if (!input.is_object()) {
        errors.push_back(v::error_item("model_attributes_type", loc,
                                       "Input should be a valid dictionary or object to extract fields from", input));
        return nullptr;
    }
    // When this call checks a list item, errors of earlier items are already present and must not
    // make this one fail.
    const std::size_t before = errors.size();
    ordered_json record = ordered_json::object();
    for (const Field& field : model.fields) {
        const ordered_json field_loc = v::extend(loc, field.name);
        const auto found = input.find(field.name);
        if (found == input.end()) {
            // The fallback goes in without passing check_value, so a default may lie outside the
            // field's own type, bounds or choices. It covers an absent key alone; a key present
            // with null is checked as a value.
            if (field.fallback) {
                record[field.name] = *field.fallback;
            } else {
                errors.push_back(v::missing(field_loc, input));
            }
            continue;
        }
        // A failed value is left out of the record and the loop goes on; the half-filled record is
        // discarded after it.
        if (auto value = check_value(field, *found, field_loc, errors)) {
            record[field.name] = std::move(*value);
        }
    }
    if (errors.size() != before) {
        return nullptr;
    }
    return record;
}

}  // namespace irvo
