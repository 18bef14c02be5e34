#include "common/http/http_error.h"

#include <utility>

#include "common/json/json.h"

namespace irvo {
namespace {

std::string describe(const nlohmann::ordered_json& detail) {
    if (detail.is_string()) {
        return detail.get<std::string>();
    }
    try {
        return dumps_compact(detail);
    } catch (const JsonWriteError&) {
        return "(detail not writable as JSON)";
    }
}

}  // namespace

HttpError::HttpError(int status, nlohmann::ordered_json detail)
    : std::runtime_error(describe(detail)), status_(status), detail_(std::move(detail)) {}

RequestValidationError::RequestValidationError(nlohmann::ordered_json errors) : HttpError(422, std::move(errors)) {}

PayloadTooLarge::PayloadTooLarge() : HttpError(413, "Request body too large") {}

BadFrame::BadFrame(std::string detail, int status) : HttpError(status, std::move(detail)) {}

}  // namespace irvo
