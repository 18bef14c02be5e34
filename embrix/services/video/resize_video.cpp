/*
 * Resolves a requested frame size, from a preset or the caller's two sides, into one ffmpeg scale
 * filter and passes it to encode_video_filter. A matching preset overwrites both sides before the
 * range check, so either source meets the same limits. Zero stands for a side not given, and which
 * sides are non-zero picks the filter.
 */
#include <array>
#include <utility>

#include "common/text/case_mapping.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services {
namespace {

struct Preset {
    std::string_view name;
    std::int64_t width;
    std::int64_t height;
};

constexpr std::array<Preset, 8> kPresets{{{"720p", 1280, 720},
                                          {"1080p", 1920, 1080},
                                          {"4k", 3840, 2160},
                                          {"square", 1080, 1080},
                                          {"vertical", 1080, 1920},
                                          {"youtube", 1920, 1080},
                                          {"instagram", 1080, 1080},
                                          {"tiktok", 1080, 1920}}};

}  // namespace

std::string resize_video(const std::string& input_path, const std::string& output_path,
                         std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                         const std::optional<std::string>& preset) {
    using namespace video;
    const std::string ffmpeg = get_ffmpeg_path();
    if (preset) {
        const std::string wanted = to_lower(*preset);
        for (const Preset& known : kPresets) {
            if (known.name == wanted) {
                width = known.width;
                height = known.height;
            }
        }
    }
    const std::int64_t w = checked_whole("width", width.value_or(0), 0, kMaxFrameSide);
    const std::int64_t h = checked_whole("height", height.value_or(0), 0, kMaxFrameSide);
    std::string scale;
    if (w != 0 && h != 0) {
        const std::string ws = std::to_string(w);
        const std::string hs = std::to_string(h);
        // The picture is scaled until it fits inside the frame, then padded to the exact size:
        // 640x480 into 1280x720 becomes 960x720, placed at x = (1280-960)/2 = 160 and y = 0.
        scale = "scale=" + ws + ":" + hs + ":force_original_aspect_ratio=decrease,pad=" + ws + ":" + hs +
                ":(ow-iw)/2:(oh-ih)/2";
    } else if (w != 0) {
        // With -2 the height follows the proportions and is rounded to an even number, which
        // libx264 needs for 4:2:0 pictures.
        scale = "scale=" + std::to_string(w) + ":-2";
    } else if (h != 0) {
        scale = "scale=-2:" + std::to_string(h);
    } else {
        throw VideoError("Must specify width, height, or preset");
    }
    const std::string input = absolute_media_path("input_path", input_path);
    encode_video_filter(ffmpeg, "FFmpeg resize failed: ", input, output_path, scale);
    return output_path;
}

}  // namespace irvo::services
