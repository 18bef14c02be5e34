/*
 * Asks once for a job's state and answers it as a record. The id goes through job_url first, so a
 * refused one costs no request.
 */
#include "embrix/services/video_api/uncalled/uncalled.h"
#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services {

Json get_video_status(const std::string& api_key, const std::string& video_id) {
    try {
        const std::string url = video_api::job_url(video_id);
        if (url.empty()) {
            return video_api::failure_record("Invalid video id");
        }
        const HttpResponse response = http_get(url, video_api::api_options(api_key, std::chrono::seconds(30)));
        if (response.status >= 400) {
            return video_api::failure_record("Status check failed: " + std::to_string(response.status));
        }
        const Json answer = video_api::answer_object(response);
        // Here ok tells that the check worked, not that the job did: a failed job gives ok true
        // with "status" "failed" and its reason in "error", which generate_video_sync looks at
        // separately.
        return Json{{"ok", true},
                    {"video_id", video_id},
                    {"status", answer.contains("status") ? answer.at("status") : Json(nullptr)},
                    {"progress", answer.contains("progress") ? answer.at("progress") : Json(0)},
                    {"error", answer.contains("error") ? answer.at("error") : Json(nullptr)}};
    } catch (const std::exception& failure) {
        return video_api::failure_record(failure.what());
    }
}

}  // namespace irvo::services
