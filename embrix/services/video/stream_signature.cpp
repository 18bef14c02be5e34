/*
 * Reduces a probe to the stream properties listed in kKeys, as text that can be compared for
 * equality.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string stream_signature(const Json& probe) {
    static constexpr const char* kKeys[] = {
        "codec_type",          "codec_name", "profile",      "width",      "height",      "pix_fmt",  "field_order",
        "sample_aspect_ratio", "time_base",  "r_frame_rate", "sample_fmt", "sample_rate", "channels", "channel_layout"};
    Json streams = Json::array();
    if (probe.contains("streams") && probe.at("streams").is_array()) {
        for (const Json& stream : probe.at("streams")) {
            Json kept = Json::object();
            for (const char* key : kKeys) {
                if (stream.is_object() && stream.contains(key)) {
                    kept[key] = stream.at(key);
                }
            }
            // Added even when nothing was kept, so the number and order of streams still count; a
            // probe without a stream array gives "[]".
            streams.push_back(std::move(kept));
        }
    }
    return streams.dump();
}

}  // namespace irvo::services::video
