/*
 * Builds request options whose read wait is the given timeout and whose connect wait is cut to it
 * when longer.
 */
#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services::video_api {

HttpOptions api_options(const std::string& api_key, std::chrono::seconds timeout) {
    HttpOptions options;
    options.bearer_key = api_key;
    options.connect_timeout = std::min<std::chrono::milliseconds>(options.connect_timeout, timeout);
    options.read_timeout = timeout;
    return options;
}

}  // namespace irvo::services::video_api
