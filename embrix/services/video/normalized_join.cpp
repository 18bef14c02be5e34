/*
 * Joins clips whose streams differ by bringing them all to one form in a single filter graph and
 * re-encoding. The first clip sets the frame size and rate for the rest. If at least one clip has
 * sound, those without get silence, because the concat filter needs the same streams from each
 * segment.
 */
#include "common/regex/regex.h"
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {
namespace {

// Shared by resampled sound and generated silence, which must agree to be joined.
constexpr const char* kSampleRate = "48000";

// The pointer refers into the probe, which must outlive it; null means no stream of that type.
const Json* first_stream(const Json& probe, std::string_view type) {
    if (!probe.contains("streams") || !probe.at("streams").is_array()) {
        return nullptr;
    }
    for (const Json& stream : probe.at("streams")) {
        if (stream.is_object() && stream.value("codec_type", "") == type) {
            return &stream;
        }
    }
    return nullptr;
}

// An even side of the first clip's picture (the encoder needs even sides), 2 at least.
std::int64_t even_side(const Json* stream, const char* key, std::int64_t fallback) {
    std::int64_t side = stream != nullptr && stream->contains(key) && stream->at(key).is_number_integer()
                            ? stream->at(key).get<std::int64_t>()
                            : fallback;
    // Clamping comes before rounding up to even: 853 gives 854, and 0 or 1 gives 2.
    side = std::clamp<std::int64_t>(side, 2, kMaxFrameSide);
    return side + side % 2;
}

// The first clip's frame rate as ffprobe writes it ("30000/1001"), or 25 when it has none.
std::string frame_rate(const Json* stream) {
    // Zero on either side fails the pattern, so "0/0" falls back to 25. The match also keeps other
    // text out of the graph, where the rate is inserted unescaped.
    static const Regex kRate(R"([1-9][0-9]{0,8}/[1-9][0-9]{0,8})");
    const std::string rate = stream != nullptr ? stream->value("r_frame_rate", "") : "";
    return kRate.is_full_match(rate) ? rate : "25";
}

}  // namespace

// Needs at least one probe, and probes[i] must describe clips[i].
void normalized_join(const std::string& ffmpeg, const std::vector<std::string>& clips, const std::vector<Json>& probes,
                     const std::string& output_path) {
    const Json* first_video = first_stream(probes.front(), "video");
    const std::string width = std::to_string(even_side(first_video, "width", 1280));
    const std::string height = std::to_string(even_side(first_video, "height", 720));
    const std::string fps = frame_rate(first_video);
    bool any_audio = false;
    for (const Json& probe : probes) {
        any_audio = any_audio || first_stream(probe, "audio") != nullptr;
    }

    std::string graph;
    std::string joined;
    double media_seconds = 0;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const std::string n = std::to_string(i);
        // The picture is scaled to fit and centred on bars, not stretched: 640x480 in a 1280x720
        // frame becomes 960x720 with 160 pixels on each side. Pixel shape, rate and format are
        // also set alike, since segments must match to be joined.
        graph += "[" + n + ":v:0]scale=" + width + ":" + height + ":force_original_aspect_ratio=decrease,pad=" + width +
                 ":" + height + ":(ow-iw)/2:(oh-ih)/2,setsar=1,fps=" + fps + ",format=yuv420p[v" + n + "];";
        joined += "[v" + n + "]";
        const double duration = probed_duration(probes[i]);
        media_seconds += duration;
        if (any_audio) {
            if (first_stream(probes[i], "audio") != nullptr) {
                graph += "[" + n + ":a:0]aresample=" + std::string(kSampleRate) +
                         ",aformat=sample_fmts=fltp:channel_layouts=stereo[a" + n + "];";
            } else {  // silence as long as the clip
                // anullsrc never ends by itself, so it is trimmed to the clip's probed length.
                graph += "anullsrc=r=" + std::string(kSampleRate) +
                         ":cl=stereo,atrim=duration=" + number_text(duration) + "[a" + n + "];";
            }
            joined += "[a" + n + "]";
        }
    }
    // The labels go in clip by clip, as concat expects: two clips with sound give
    // [v0][a0][v1][a1]concat=n=2:v=1:a=1[vout][aout].
    graph += joined + "concat=n=" + std::to_string(clips.size()) + ":v=1:a=" + (any_audio ? "1" : "0") + "[vout]" +
             (any_audio ? "[aout]" : "");

    encode(ffmpeg, "FFmpeg concat failed: ", output_path, clips, media_seconds, [&](const std::string& output) {
        std::vector<std::string> args;
        // Inputs must be added in clip order, because the graph refers to them by index.
        for (const std::string& clip : clips) {
            const std::vector<std::string> input = input_args(clip);
            args.insert(args.end(), input.begin(), input.end());
        }
        args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]"});
        // The graph defines [aout] only when there is sound, and mapping a label that does not
        // exist would make ffmpeg fail.
        if (any_audio) {
            args.insert(args.end(), {"-map", "[aout]", "-c:a", "aac", "-b:a", "192k"});
        }
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "fast", "-crf", "23", output});
        return args;
    });
}

}  // namespace irvo::services::video
