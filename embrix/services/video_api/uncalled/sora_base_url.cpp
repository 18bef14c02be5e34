/*
 * Joins the configured or default origin to the fixed path, trimming the origin's end so the slash
 * is not doubled.
 */
#include "common/env/env.h"
#include "common/text/white_space.h"
#include "embrix/services/video_api/uncalled/uncalled.h"

namespace irvo::services {

std::string SORA_BASE_URL() {
    const std::string origin = rtrim_chars(env_value("IRVO_SORA_BASE_URL").value_or("https://api.openai.com"), "/");
    return origin + "/v1/videos";
}

}  // namespace irvo::services
