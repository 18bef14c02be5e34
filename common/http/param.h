#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http/body_model.h"

namespace irvo {

enum class ParamType { text, integer, number, boolean };

// The largest JSON body a route takes unless it declares another cap: a plain record that
// carries no attachments. A larger body is refused with 413.
inline constexpr std::uint64_t kJsonBodyLimitBytes = 1024 * 1024;
// The cap of a JSON body that carries attachments inline (as data URLs): the application's
// limit for bodies held in memory (BodyLimits::body_bytes).
inline constexpr std::optional<std::uint64_t> kApplicationBodyLimit = std::nullopt;

// Where one declared input of a route comes from and what it must be. A request whose declared
// inputs do not fit is refused with 422 before the handler runs.
struct Param {
    enum class Source { path, query, header, json_body, model_body, upload };

    Source source = Source::query;
    std::string name;
    ParamType type = ParamType::text;
    std::optional<nlohmann::ordered_json> fallback;  // the default; absent: required
    std::shared_ptr<const BodyModel> model;          // model_body only
    // json_body, model_body: the largest body taken, within the application's limit; absent: that limit.
    std::optional<std::uint64_t> max_bytes;
};

// A value from the route path; every name in braces that is not declared arrives as text.
Param path_param(std::string name, ParamType type = ParamType::text);
// A query value; without a fallback it is required. A null fallback passes null when absent.
Param query_param(std::string name, ParamType type, std::optional<nlohmann::ordered_json> fallback = std::nullopt);
// A request header, by name in any letter case; without a fallback it is required.
Param header_param(std::string name, std::optional<std::string> fallback = std::nullopt);
// The whole body: one JSON object, any keys; required. A route whose body carries attachments
// passes kApplicationBodyLimit.
Param json_body_param(std::optional<std::uint64_t> max_bytes = kJsonBodyLimitBytes);
// The whole body, checked against a request record; required.
Param model_body_param(BodyModel model, std::optional<std::uint64_t> max_bytes = kJsonBodyLimitBytes);
// One file part of a multipart form under the field name; required. A form that holds more than
// one file part (under any field) is refused with 422 "An upload takes one file, and this request
// holds <n>: ...", before the handler runs.
Param upload_param(std::string field);

}  // namespace irvo
