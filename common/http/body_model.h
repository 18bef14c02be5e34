#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace irvo {

// A typed request record: the fields a JSON body must carry, checked before a handler runs.
// Keys that the record does not name are ignored.
enum class FieldType { text, integer, number, boolean, list, object, any };

struct BodyModel;

struct Field {
    std::string name;
    FieldType type = FieldType::any;
    std::optional<nlohmann::ordered_json> fallback;  // the default; absent: the field is required
    bool nullable = false;                           // null is accepted as a value
    std::optional<std::int64_t> min;                 // integer, number: smallest value; text: fewest characters
    std::optional<std::int64_t> max;                 // integer, number: largest value; text: most characters
    std::vector<std::string> choices;                // text: the only values accepted
    std::shared_ptr<const BodyModel> items;          // list: the record each item must match
};

struct BodyModel {
    std::string name;
    std::vector<Field> fields;
};

// Checks `input` against `model` and answers the record: the model's fields in their order,
// defaults filled in and values converted. Appends the failing inputs, located under `loc`, to
// `errors` and answers null when there were any.
nlohmann::ordered_json check_model(const BodyModel& model, const nlohmann::ordered_json& input,
                                   const nlohmann::ordered_json& loc, nlohmann::ordered_json& errors);

}  // namespace irvo
