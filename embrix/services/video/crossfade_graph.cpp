/*
 * Builds the filter graph that chains clips together, each fading into the next in picture and
 * sound. Each step takes the labels left by the one before, and the last pair is named vfinal and
 * afinal; those two names exist only with two or more clips.
 */
#include "embrix/services/video/video_internal.h"

namespace irvo::services::video {

std::string crossfade_graph(const std::vector<double>& durations, double transition_duration) {
    const std::string length = number_text(transition_duration);
    std::string graph;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const std::string n = std::to_string(i);
        // xfade needs both its inputs on one time base.
        graph += "[" + n + ":v]settb=AVTB[v" + n + "];";
        graph += "[" + n + ":a]asetpts=PTS-STARTPTS[a" + n + "];";
    }
    std::string video = "v0";
    std::string audio = "a0";
    // The offset is where the next fade starts in the joined video. Clips of 5, 4 and 3 seconds
    // with a 1 second fade give offsets 4 and 7, since each fade overlaps two clips.
    double offset = durations.empty() ? 0 : durations[0] - transition_duration;
    for (std::size_t i = 1; i < durations.size(); ++i) {
        const std::string n = std::to_string(i);
        const bool last = i + 1 == durations.size();
        const std::string next_video = last ? "vfinal" : "vout" + n;
        const std::string next_audio = last ? "afinal" : "aout" + n;
        graph += "[" + video + "][v" + n + "]xfade=transition=fade:duration=" + length +
                 ":offset=" + number_text(offset) + "[" + next_video + "];";
        graph += "[" + audio + "][a" + n + "]acrossfade=d=" + length + "[" + next_audio + "];";
        video = next_video;
        audio = next_audio;
        offset += durations[i] - transition_duration;
    }
    while (!graph.empty() && graph.back() == ';') {
        graph.pop_back();
    }
    return graph;
}

}  // namespace irvo::services::video
