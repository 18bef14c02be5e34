#pragma once

// Pieces shared by the operations of the video generation API client.

#include <chrono>
#include <string>
#include <string_view>

#include "common/http_client/http_client.h"
#include "common/json/json.h"

namespace irvo::services::video_api {

// {"ok": false, "error": <message>}.
Json failure_record(const Json& error);

// Request options with the bearer key and a time-out for the whole wait on the answer.
HttpOptions api_options(const std::string& api_key, std::chrono::seconds timeout);

// The job's URL, SORA_BASE_URL + "/" + the id; nullopt-like "" when the id is not one the API
// gives (letters, digits, "_", "-", "."; not starting with "."), so nothing else reaches the path.
std::string job_url(const std::string& video_id);

// The answer's body as a JSON object; std::runtime_error when it is not one.
Json answer_object(const HttpResponse& response);

}  // namespace irvo::services::video_api
