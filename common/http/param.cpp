/*
 * Builds the Param records that routes declare, one builder per input source, each filling the
 * fields in the order the struct lists them. What a source has no use for stays nullopt or null,
 * and check_params later picks its branch by the source set here.
 */
#include "common/http/param.h"

#include <utility>

namespace irvo {

Param path_param(std::string name, ParamType type) {
    return Param{Param::Source::path, std::move(name), type, std::nullopt, nullptr, std::nullopt};
}

Param query_param(std::string name, ParamType type, std::optional<nlohmann::ordered_json> fallback) {
    return Param{Param::Source::query, std::move(name), type, std::move(fallback), nullptr, std::nullopt};
}

Param header_param(std::string name, std::optional<std::string> fallback) {
    std::optional<nlohmann::ordered_json> value;
    // An absent fallback must stay nullopt, which marks the header as required; an empty string is
    // still a default.
    if (fallback) {
        value = std::move(*fallback);
    }
    return Param{Param::Source::header, std::move(name), ParamType::text, std::move(value), nullptr, std::nullopt};
}

Param json_body_param(std::optional<std::uint64_t> max_bytes) {
    return Param{Param::Source::json_body, "body", ParamType::text, std::nullopt, nullptr, max_bytes};
}

Param model_body_param(BodyModel model, std::optional<std::uint64_t> max_bytes) {
    return Param{Param::Source::model_body,
                 "body",
                 ParamType::text,
                 std::nullopt,
                 std::make_shared<const BodyModel>(std::move(model)),
                 max_bytes};
}

Param upload_param(std::string field) {
    return Param{Param::Source::upload, std::move(field), ParamType::text, std::nullopt, nullptr, std::nullopt};
}

}  // namespace irvo
