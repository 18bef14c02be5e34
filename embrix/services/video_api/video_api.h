#pragma once

// Video generation API client
//
// A client of an outside video generation HTTP API (bearer key passed by the caller). Every
// operation answers a record with `ok`; failures are `ok` false with `error` and never thrown,
// except a failure of the caller's progress callback.

#include <cstddef>
#include <cstdint>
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

}  // namespace irvo::services
