#pragma once

// Clips made once per test program with ffmpeg's own test sources, in a folder whose names hold
// a space, an apostrophe and a colon, and the readers that check what the video tools wrote.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/process/process.h"
#include "embrix/services/video/video.h"
#include "tests/support/temp_folder.h"

namespace irvo::video_test {

namespace fs = std::filesystem;

// Runs ffmpeg to make a fixture; fails the test when it does not run cleanly.
inline void make_with_ffmpeg(std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = std::chrono::seconds(120);
    const ProcessResult result = run_process(spec);
    ASSERT_TRUE(result.ok()) << to_string(result.outcome) << " " << result.error << " " << result.stderr_text;
}

struct Clips {
    irvo::test::TempFolder folder;
    fs::path tone;       // 320x240, 25 fps, 3 s, h264 with a 440 Hz aac tone
    fs::path tone_copy;  // the same streams, another file
    fs::path silent;     // 160x120 at 30000/1001 fps, 2 s, no sound
    fs::path music;      // 4 s of mp3
    fs::path cover;      // the tone clip with a cover picture after its video stream
    fs::path not_video;  // a text file

    Clips() {
        const fs::path dir = folder.path() / "it's a: folder";
        fs::create_directories(dir);
        tone = dir / "picture with tone.mp4";
        tone_copy = dir / "it's: another.mp4";
        silent = dir / "silent:clip.mp4";
        music = dir / "music track.mp3";
        cover = dir / "with cover.mp4";
        not_video = dir / "notes.mp4";
        make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                          "yuv420p", "-c:a", "aac", "-shortest", tone.string()});
        fs::copy_file(tone, tone_copy);
        make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=2", "-c:v", "libx264",
                          "-preset", "ultrafast", "-pix_fmt", "yuv420p", silent.string()});
        make_with_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=660:duration=4", "-c:a", "libmp3lame", music.string()});
        const fs::path picture = dir / "cover.png";
        make_with_ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v", "1", picture.string()});
        make_with_ffmpeg({"-i", tone.string(), "-i", picture.string(), "-map", "0", "-map", "1", "-c", "copy",
                          "-disposition:v:1", "attached_pic", cover.string()});
        std::ofstream(not_video) << "not a video\n";
    }
};

inline Clips& clips() {
    static Clips shared;
    return shared;
}

// A fresh output folder for one test, its name holding a space and an apostrophe.
class VideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        clips();
        fs::create_directories(out_dir());
    }

    fs::path out_dir() const { return scratch_.path() / "out put's"; }
    std::string out(const std::string& name) const { return (out_dir() / name).string(); }

    // The names in the output folder, temporary files included.
    std::vector<std::string> out_files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(out_dir())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // The message of the VideoError that `call` throws ("" when it throws none).
    static std::string video_error(const std::function<void()>& call) {
        try {
            call();
        } catch (const services::VideoError& failure) {
            return failure.what();
        }
        return "";
    }

    irvo::test::TempFolder scratch_;
};

}  // namespace irvo::video_test
