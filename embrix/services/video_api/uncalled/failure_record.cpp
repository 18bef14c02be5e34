/*
 * Wraps an error, text or another JSON value, as a failed result.
 */
#include "embrix/services/video_api/uncalled/video_api_internal.h"

namespace irvo::services::video_api {

Json failure_record(const Json& error) {
    return Json{{"ok", false}, {"error", error}};
}

}  // namespace irvo::services::video_api
