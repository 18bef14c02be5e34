#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/filetools/image_relay_internal.h"
#include "tarvel/storage/storage.h"
#include "common/http/http_error.h"
#include "common/http_client/http_client.h"

namespace irvo::filetools {

Json relay_to_cloud(std::string_view path, const Json& body, std::chrono::seconds timeout, std::size_t max_answer_bytes,
                    std::string_view failure_prefix) {
    const UserId user_id = storage::ensure_local_user_id();
    const std::optional<storage::LocalSettings> row = storage::get_local_settings(user_id);
    if (!row) {
        throw std::runtime_error("the local user has no settings row");
    }
    core::CloudCallOptions options(timeout, row->local_api_key.value_or(""));
    // Only the answer may take the relay's long time-out: the connect keeps the client's own bound.
    options.connect_timeout = std::chrono::duration_cast<std::chrono::seconds>(HttpOptions{}.connect_timeout);
    options.max_answer_bytes = max_answer_bytes;
    std::optional<core::CloudAnswer> response;
    try {
        response = core::cloud_call("POST", path, body, options);
    } catch (const HttpClientError& failure) {
        throw HttpError(502, std::string(failure_prefix) + failure.what());
    }
    if (response->status() >= 400) {
        // The cloud's JSON answer is passed on as it is while it is short; a long one, or an
        // answer that is no JSON (an error page), as its start.
        const std::optional<Json>& detail = response->parsed();
        if (detail && dumps_compact(*detail).size() <= kAnswerExcerptChars) {
            throw HttpError(response->status(), *detail);
        }
        throw HttpError(response->status(), Json(answer_excerpt(response->text())));
    }
    return response->json();
}

}  // namespace irvo::filetools
