#pragma once

// The video generation client (an outside video API, bearer key passed by the caller): the server
// calls none of it; the video mode asks the cloud's /api/local/kling routes (turn's run_video_mode).
// Every operation answers a record with `ok`; failures are `ok` false with `error` and never thrown,
// except a failure of the caller's progress callback.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json/json.h"

namespace irvo::services {

// The jobs endpoint: IRVO_SORA_BASE_URL (its trailing "/" removed) followed by "/v1/videos";
// "https://api.openai.com/v1/videos" when that is not set.
std::string SORA_BASE_URL();

// Largest video download kept in memory.
inline constexpr std::size_t kMaxVideoDownloadBytes = 512 * 1024 * 1024;

// Starts a job: a JSON body {"prompt", "model", "size", "seconds" (as text)}, or a multipart form
// of the same fields with the image as the part "input_reference" when `input_image` holds bytes.
// {"ok": true, "video_id", "status" ("queued" when missing), "progress" (0 when missing)}; a status
// of 400 or more: "Sora API error <status>: <body>".
Json create_video(const std::string& api_key, const std::string& prompt, const std::string& model = "sora-2-pro",
                  const std::string& size = "1280x720", std::int64_t seconds = 8,
                  const std::optional<std::string>& input_image = std::nullopt);

// {"ok": true, "video_id", "status" (null when missing), "progress" (0 when missing), "error"
// (the API's value, null when missing)}; "Status check failed: <status>". An id that is not one the
// API gives (letters, digits, "_", "-" and inner "."), which would change the path, is refused
// with "Invalid video id" here and in download_video.
Json get_video_status(const std::string& api_key, const std::string& video_id);

// {"ok": true, "video_bytes" (binary), "content_type" ("video/mp4" when missing), "size_bytes"};
// "Download failed: <status>". At most kMaxVideoDownloadBytes.
Json download_video(const std::string& api_key, const std::string& video_id);

// Called after each status check with the status and the progress.
using VideoProgressCallback = std::function<void(const Json& status, const Json& progress)>;
// Waits between status checks; the default sleeps.
using VideoSleep = std::function<void(std::chrono::duration<double> seconds)>;

// Creates the job, asks for its status every `poll_interval` seconds until it is "completed" (then
// answers the download) or "failed" (its error, or "Generation failed"), or until the waits add up
// to `max_wait` ("Timeout after <max_wait>s"). A failed create or status check is answered as it is.
// A `poll_interval` that is not above 0 (which would poll for ever) is refused before anything is
// sent.
// Instead: the video mode asks the cloud's /api/local/kling routes (turn's run_video_mode).
Json generate_video_sync(const std::string& api_key, const std::string& prompt, const std::string& model = "sora-2-pro",
                         const std::string& size = "1792x1024", std::int64_t seconds = 4, double max_wait = 300,
                         double poll_interval = 10, const VideoProgressCallback& progress_callback = {},
                         const std::optional<std::string>& input_image = std::nullopt, const VideoSleep& sleep = {});

}  // namespace irvo::services
