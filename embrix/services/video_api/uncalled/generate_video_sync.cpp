/*
 * Runs a whole video job while the caller waits: create, poll, then download. Failure records from
 * these steps are passed on unchanged.
 */
#include <cmath>
#include <thread>

#include "embrix/services/video/video.h"
#include "embrix/services/video_api/uncalled/video_api_internal.h"
#include "embrix/services/video_api/uncalled/uncalled.h"

namespace irvo::services {

Json generate_video_sync(const std::string& api_key, const std::string& prompt, const std::string& model,
                         const std::string& size, std::int64_t seconds, double max_wait, double poll_interval,
                         const VideoProgressCallback& progress_callback, const std::optional<std::string>& input_image,
                         const VideoSleep& sleep) {
    // A wait that never grows would poll for ever.
    if (!std::isfinite(poll_interval) || poll_interval <= 0 || !std::isfinite(max_wait)) {
        return video_api::failure_record("poll_interval must be above 0 and max_wait a finite number");
    }
    const Json created = create_video(api_key, prompt, model, size, seconds, input_image);
    if (created.at("ok") != true) {
        return created;
    }
    // An id that is null or not text becomes "", which job_url refuses, so the first status check
    // ends the run.
    const std::string video_id = created.at("video_id").is_string() ? created.at("video_id").get<std::string>() : "";
    // Counts the requested waits, not the time spent in requests. With max_wait 300 and
    // poll_interval 10, checks happen at 0, 10, up to 290, so at most 30. A max_wait of 0 or less
    // times out without a check.
    double waited = 0;
    while (waited < max_wait) {
        const Json status = get_video_status(api_key, video_id);
        if (status.at("ok") != true) {
            return status;
        }
        if (progress_callback) {
            progress_callback(status.at("status"), status.at("progress"));
        }
        if (status.at("status") == "completed") {
            return download_video(api_key, video_id);
        }
        if (status.at("status") == "failed") {
            const Json& error = status.at("error");
            // The API's error is passed on as the JSON value it is, which may be an object rather
            // than text.
            return video_api::failure_record(json_truthy(error) ? error : Json("Generation failed"));
        }
        if (sleep) {
            sleep(std::chrono::duration<double>(poll_interval));
        } else {
            std::this_thread::sleep_for(std::chrono::duration<double>(poll_interval));
        }
        waited += poll_interval;
    }
    return video_api::failure_record("Timeout after " + number_text(max_wait) + "s");
}

}  // namespace irvo::services
