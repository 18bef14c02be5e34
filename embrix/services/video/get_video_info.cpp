/*
 * Condenses ffprobe's JSON into one flat object of duration, size, format and stream details.
 * Container fields are set in every result, while picture and sound keys appear only if a stream
 * of that type exists. A missing container number becomes 0, but one that is present and
 * unreadable throws.
 */
#include <charconv>

#include "common/text/white_space.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

// A number that ffprobe writes as text ("10.000000", "123456").
template <typename Number>
Number text_number(const Json& format, const char* key, std::string_view what) {
    if (!format.contains(key)) {
        return Number{0};
    }
    const Json& value = format.at(key);
    if (value.is_number()) {
        return value.get<Number>();
    }
    // Anything that is neither number nor string, such as null, becomes empty text here and is
    // refused below.
    const std::string text = value.is_string() ? trim(value.get<std::string>()) : std::string();
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The number must use up all the text: "12.5" read as an integer stops at the dot and throws
    // instead of giving 12.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        throw VideoError("FFprobe gave a " + std::string(what) + " that is not a number: " + py_str(value));
    }
    return number;
}

// Gives null for an absent key, so a known stream with an unknown detail still shows the key.
Json member(const Json& object, const char* key) {
    return object.contains(key) ? object.at(key) : Json(nullptr);
}

}  // namespace

Json get_video_info(const std::string& video_path) {
    const Json probe = video::probe_media(video::absolute_media_path("video_path", video_path));
    const Json format =
        probe.contains("format") && probe.at("format").is_object() ? probe.at("format") : Json::object();
    Json info = Json::object();
    info["duration"] = text_number<double>(format, "duration", "duration");
    info["size_bytes"] = text_number<std::int64_t>(format, "size", "size");
    info["format"] = format.contains("format_name") ? format.at("format_name") : Json("");
    const Json streams =
        probe.contains("streams") && probe.at("streams").is_array() ? probe.at("streams") : Json::array();
    for (const Json& stream : streams) {
        if (!stream.is_object()) {
            continue;
        }
        const Json type = member(stream, "codec_type");
        // Later streams overwrite earlier ones, so with two audio tracks the details are those of
        // the second.
        if (type == "video") {
            info["width"] = member(stream, "width");
            info["height"] = member(stream, "height");
            info["video_codec"] = member(stream, "codec_name");
            const Json rate = member(stream, "r_frame_rate");
            // A rate that is absent or not text is read as "0/1", which gives 0 fps; malformed
            // text throws.
            info["fps"] = video::parse_frame_rate(rate.is_string() ? rate.get<std::string>() : std::string("0/1"));
        } else if (type == "audio") {
            info["audio_codec"] = member(stream, "codec_name");
            info["audio_channels"] = member(stream, "channels");
            info["sample_rate"] = member(stream, "sample_rate");
        }
    }
    return info;
}

}  // namespace irvo::services
