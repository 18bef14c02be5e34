/*
 * Parses a response body and throws unless it is a JSON object, so callers can look up members by
 * key.
 */
#include <stdexcept>

#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services::video_api {

Json answer_object(const HttpResponse& response) {
    Json answer = parse_json(response.body);
    if (!answer.is_object()) {
        throw std::runtime_error("the answer is not a JSON object");
    }
    return answer;
}

}  // namespace irvo::services::video_api
