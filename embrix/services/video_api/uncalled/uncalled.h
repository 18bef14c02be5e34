#pragma once

// The video generation client's functions that the server does not call.
//
// Kept and tested, but never called by the server: the build puts these functions in a library of
// their own that only the tests and the benchmarks link, and no file of the programs outside an
// uncalled/ folder includes this header (scripts/check-include-layers.sh). "Instead" names the
// road the server takes for the same job.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/json/json.h"

namespace irvo::services {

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
