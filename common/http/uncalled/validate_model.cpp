/*
 * Runs check_model with a fresh error list and locations rooted at "body", then throws the whole
 * list if it holds anything.
 */
#include "common/http/uncalled/uncalled.h"

#include "common/http/http_error.h"

namespace irvo {

nlohmann::ordered_json validate_model(const BodyModel& model, const nlohmann::ordered_json& input) {
    nlohmann::ordered_json errors = nlohmann::ordered_json::array();
    nlohmann::ordered_json record = check_model(model, input, nlohmann::ordered_json::array({"body"}), errors);
    if (!errors.empty()) {
        throw RequestValidationError(std::move(errors));
    }
    return record;
}

}  // namespace irvo
