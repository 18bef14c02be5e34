/*
 * Builds a job's URL from an id of 1 to 200 permitted characters, and answers "" for others.
 */
#include "common/regex/regex.h"
#include "common/text/utf8_decode.h"
#include "embrix/services/video_api/uncalled/uncalled.h"
#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services::video_api {

std::string job_url(const std::string& video_id) {
    static const Regex kVideoId(R"([A-Za-z0-9_-][A-Za-z0-9._-]{0,199})");
    // Malformed UTF-8 is refused before the regex runs.
    if (!is_valid_utf8(video_id) || !kVideoId.is_full_match(video_id)) {
        return "";
    }
    return SORA_BASE_URL() + "/" + video_id;
}

}  // namespace irvo::services::video_api
