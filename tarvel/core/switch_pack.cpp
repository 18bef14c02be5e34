/*
 * Checks and saves the pack choice of a request. The running settings stay as they are: the saved
 * id is read at the next start, where a non-empty IRVO_LOCAL_PACK still goes before it.
 */
#include "tarvel/core/core.h"
#include "common/http/http_error.h"
#include "common/http/validation.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::core {

Json switch_pack(const Json& body) {
    // An empty value of any type (missing, null, false, 0, "", [], {}) is the empty id.
    std::string requested;
    if (!json_is_empty(body, "pack_id")) {
        const Json& value = body.at("pack_id");
        if (!value.is_string()) {
            throw RequestValidationError(Json::array({validation::error_item(
                "string_type", Json::array({"body", "pack_id"}), "Input should be a valid string", value)}));
        }
        requested = value.get<std::string>();
    }
    const std::string id = to_lower(trim(requested));
    // An unknown id is refused before anything is written, unlike at start-up, where
    // resolve_pack_id falls back to the default.
    if (!launcher::is_known_pack(id)) {
        throw HttpError(400, "Invalid pack: " + id);
    }
    // The answer may say ok only once the choice is stored.
    if (!write_pack_to_config(id)) {
        throw HttpError(500, "Could not save the pack choice");
    }

    Json answer = Json::object();
    answer["ok"] = true;
    answer["new_pack_id"] = id;
    answer["message"] = "Pack changed. Please restart Irvo for changes to take effect.";
    return answer;
}

}  // namespace irvo::core
