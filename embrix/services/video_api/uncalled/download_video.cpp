/*
 * Fetches a job's video into memory and answers it as a record. The id is checked through job_url
 * before any request, and an exception becomes a failure record.
 */
#include "common/http_client/uncalled/uncalled.h"
#include "embrix/services/video_api/uncalled/uncalled.h"
#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services {

Json download_video(const std::string& api_key, const std::string& video_id) {
    try {
        const std::string url = video_api::job_url(video_id);
        if (url.empty()) {
            return video_api::failure_record("Invalid video id");
        }
        HttpOptions options = video_api::api_options(api_key, std::chrono::seconds(120));
        // The larger limit is set on this call's own options, so other requests keep theirs.
        options.max_body_bytes = kMaxVideoDownloadBytes;
        const HttpResponse response = http_get(url + "/download", options);
        if (response.status >= 400) {
            return video_api::failure_record("Download failed: " + std::to_string(response.status));
        }
        const std::string content_type = response_header(response, "Content-Type");
        // The bytes go in as a JSON binary value, because video data is not UTF-8 text as a JSON
        // string must be.
        return Json{
            {"ok", true},
            {"video_bytes", Json::binary(Json::binary_t::container_type(response.body.begin(), response.body.end()))},
            {"content_type", content_type.empty() ? "video/mp4" : content_type},
            {"size_bytes", response.body.size()}};
    } catch (const std::exception& failure) {
        return video_api::failure_record(failure.what());
    }
}

}  // namespace irvo::services
