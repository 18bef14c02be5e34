/*
 * Checks how the video tools run ffmpeg by putting a shell script of that name first on PATH and
 * reading what it logged. Runs share one log of start and end lines, which shows how many
 * overlapped, and each writes its arguments to a separate file. The script produces no video, so
 * files found in the output folder come from the tools' own handling of their output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/env/env.h"
#include "tests/services/video_fixtures.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/run_together.h"
#include "tests/support/scoped_env.h"

namespace irvo::video_test {
namespace {

using namespace services;

// An ffmpeg on PATH that notes its arguments and when it runs, takes a while, and fails with a
// long error output when asked to.
class FakeFfmpeg : public VideoTest {
protected:
    // The base SetUp has to come first: it makes the shared clips with the ffmpeg found on PATH,
    // which the script would hide.
    void SetUp() override {
        VideoTest::SetUp();
        const fs::path program = bin_.path() / "ffmpeg";
        // In the script, $$ is the shell's process id, which keeps the argument files of parallel
        // runs apart. The sleep gives runs time to overlap.
        irvo::test::write_file(program, R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_FFMPEG_LOG.args.$$"
echo start >> "$FAKE_FFMPEG_LOG"
sleep 0.3
echo end >> "$FAKE_FFMPEG_LOG"
if [ -n "$FAKE_FFMPEG_FAIL" ]; then
  head -c 100000 /dev/zero | tr '\0' x >&2
  echo ' the real reason' >&2
  exit 1
fi
)");
        ::chmod(program.c_str(), 0755);
        // The old PATH stays behind the new folder because the script itself needs sleep, head and
        // tr.
        env_.set("PATH", bin_.path().string() + ":" + env_value("PATH").value_or("/usr/bin:/bin"));
        env_.set("FAKE_FFMPEG_LOG", log().string());
    }

    fs::path log() const { return bin_.path() / "runs.log"; }

    irvo::test::TempFolder bin_;
    irvo::test::ScopedEnv env_;
};

TEST_F(FakeFfmpeg, RunsWaitTheirTurnAndGetSafeArguments) {
    const std::vector<std::string> failures = irvo::test::run_together(
        4, [&](int i) { resize_video(clips().tone.string(), out("r" + std::to_string(i) + ".mp4"), 100); });
    EXPECT_EQ(failures, std::vector<std::string>(4, ""));
    int running = 0;
    int most = 0;
    int started = 0;
    for (const std::string& line : irvo::test::split_lines(irvo::test::read_file(log()))) {
        // The log is replayed as a counter: start, start, end gives 1, 2, 1, so most ends at 2.
        running += line == "start" ? 1 : -1;
        started += line == "start" ? 1 : 0;
        most = std::max(most, running);
    }
    EXPECT_EQ(started, 4);
    EXPECT_LE(most, kMaxConcurrentMediaRuns);

    for (const auto& entry : fs::directory_iterator(bin_.path())) {
        if (entry.path().filename().string().starts_with("runs.log.args.")) {
            const std::vector<std::string> args = irvo::test::split_lines(irvo::test::read_file(entry.path()));
            EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 7),
                      (std::vector<std::string>{"-y", "-nostdin", "-hide_banner", "-nostats", "-loglevel", "error",
                                                "-protocol_whitelist"}));
            EXPECT_EQ(args[7], "file");
            EXPECT_EQ(args[8], "-i");
            // The file: prefix makes ffmpeg take the rest as a path, although this one holds a
            // colon.
            EXPECT_EQ(args[9], "file:" + clips().tone.string());
            // Written under a temporary name beside the output.
            EXPECT_TRUE(args.back().starts_with("file:" + out_dir().string() + "/.irvo-video-")) << args.back();
            EXPECT_TRUE(args.back().ends_with(".mp4")) << args.back();
        }
    }
    // The listing includes temporary files, so it also shows that none was left behind.
    EXPECT_EQ(out_files(), (std::vector<std::string>{"r0.mp4", "r1.mp4", "r2.mp4", "r3.mp4"}));
}

TEST_F(FakeFfmpeg, AFailedRunKeepsTheTailOfItsErrorsAndNoFile) {
    env_.set("FAKE_FFMPEG_FAIL", "1");
    const std::string error = video_error([&] { apply_filter(clips().tone.string(), out("f.mp4"), "sepia"); });
    EXPECT_TRUE(error.starts_with("FFmpeg filter failed: xxx")) << error.substr(0, 100);
    EXPECT_TRUE(error.ends_with("xxx the real reason\n"));
    // The script wrote 100000 bytes of x before the reason. Only the tail is kept, so the message
    // stays bounded and still ends with the useful part.
    EXPECT_LE(error.size(), std::string("FFmpeg filter failed: ").size() + kMediaErrorTailBytes);
    EXPECT_EQ(out_files(), std::vector<std::string>{});

    // The fade join checks every faded clip's run.
    const std::string fade = video_error([&] {
        stitch_videos({clips().tone.string(), clips().tone.string()}, out("j.mp4"), "fade");
    });
    EXPECT_TRUE(fade.starts_with("FFmpeg fade failed: ")) << fade.substr(0, 100);
    EXPECT_EQ(out_files(), std::vector<std::string>{});
}

}  // namespace
}  // namespace irvo::video_test
