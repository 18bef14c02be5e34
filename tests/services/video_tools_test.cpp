/*
 * Tests the video tools in two layers. The first tests need no media and check the text and
 * numbers that go into ffmpeg commands: filter graphs, tempo chains, time limits and escaped
 * values. The later ones run the tools on the shared clips and usually read the result back with
 * get_video_info, so a fault there can fail many tests. Refused calls are checked by their
 * VideoError, and often by listing the output folder, which may hold only files from calls that
 * succeeded. The dispatcher test expects records in place of exceptions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "common/files/files.h"
#include "embrix/services/video/video_internal.h"
#include "embrix/services/video/uncalled/uncalled.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/services/video_fixtures.h"
#include "tests/support/scoped_env.h"
#include "tests/support/file_text.h"

namespace irvo::video_test {
namespace {

using namespace services;

// Both get past simple range checks: an ordered comparison with NaN is false, and infinity passes
// a lower bound.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Uses at, which throws on a missing key, so a result without a duration fails the test.
double duration_of(const std::string& path) {
    return get_video_info(path).at("duration").get<double>();
}

TEST(VideoCommandText, NumbersAreWholeOrShortestFractions) {
    // Whole values lose their decimal point and fractions keep the shortest digits that give the
    // same double. 0.00001 must stay in plain notation, where a default stream would print 1e-05,
    // and negative zero loses its sign.
    for (const auto& [value, text] : std::vector<std::pair<double, std::string>>{{25, "25"},
                                                                                 {19.0, "19"},
                                                                                 {0.5, "0.5"},
                                                                                 {9.51, "9.51"},
                                                                                 {1.0 / 3, "0.3333333333333333"},
                                                                                 {0.00001, "0.00001"},
                                                                                 {-2.5, "-2.5"},
                                                                                 {-0.0, "0"}}) {
        EXPECT_EQ(number_text(value), text) << value;
    }
    EXPECT_THROW(number_text(kNaN), VideoError);
}

TEST(VideoCommandText, RunTimeOutsGrowWithTheInputUpToACap) {
    using std::chrono::seconds;
    // An input of 0 seconds gets the base time alone, and 60 seconds adds 60 times the rate.
    // Infinity has no whole number of seconds, so the cap has to apply before the conversion.
    EXPECT_EQ(video::media_run_timeout(0), seconds(kMediaRunBaseSeconds));
    EXPECT_EQ(video::media_run_timeout(60), seconds(kMediaRunBaseSeconds + 60 * kMediaRunSecondsPerSecond));
    for (const double huge : {1e9, kInf}) {
        EXPECT_EQ(video::media_run_timeout(huge), seconds(kMediaRunMaxSeconds));
    }
}

TEST(VideoCommandText, CrossfadeGraphTempoChainAndFrameRates) {
    // Each offset is the length joined so far minus the overlap. The first is 10 - 0.5 = 9.5; the
    // joined part then lasts 19.5, so the second is 19.5 - 0.5 = 19. The settb steps give the
    // inputs one time base, which xfade requires.
    EXPECT_EQ(video::crossfade_graph({10, 10, 10}, 0.5),
              "[0:v]settb=AVTB[v0];[0:a]asetpts=PTS-STARTPTS[a0];[1:v]settb=AVTB[v1];[1:a]asetpts=PTS-STARTPTS[a1];"
              "[2:v]settb=AVTB[v2];[2:a]asetpts=PTS-STARTPTS[a2];"
              "[v0][v1]xfade=transition=fade:duration=0.5:offset=9.5[vout1];[a0][a1]acrossfade=d=0.5[aout1];"
              "[vout1][v2]xfade=transition=fade:duration=0.5:offset=19[vfinal];[aout1][a2]acrossfade=d=0.5[afinal]");
    // Factors outside 0.5 to 2 are split into steps whose product is the speed: 3 is 2.0 × 1.5,
    // and 0.1 is 0.5 × 0.5 × 0.5 × 0.8. The remainder is printed by the shortest-number rule,
    // which is why 4 ends in "2" and not "2.0".
    EXPECT_EQ(video::atempo_chain(2), "atempo=2");
    EXPECT_EQ(video::atempo_chain(3), "atempo=2.0,atempo=1.5");
    EXPECT_EQ(video::atempo_chain(4), "atempo=2.0,atempo=2");
    EXPECT_EQ(video::atempo_chain(0.25), "atempo=0.5,atempo=0.5");
    EXPECT_EQ(video::atempo_chain(0.1), "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8");
    EXPECT_NEAR(video::parse_frame_rate("30000/1001"), 29.97, 0.001);
    EXPECT_EQ(video::parse_frame_rate("25/1"), 25.0);
    // ffprobe prints 0/0 when a stream has no known rate; it has to give 0, not the NaN of a plain
    // division.
    EXPECT_EQ(video::parse_frame_rate("0/0"), 0.0);
    EXPECT_EQ(video::parse_frame_rate("24"), 24.0);
    EXPECT_THROW(video::parse_frame_rate("n/a"), VideoError);
    // Values put into filters without quotes: escaped for both levels, and colours by pattern.
    EXPECT_EQ(video::escape_filter_value("black@0.5"), "black@0.5");
    // The result reads a\\:b\,c\\\'d. The colon and the quote are first escaped for the filter's
    // option list, giving \: and \', and the graph level then escapes those backslashes and the
    // quote again. The comma matters to the graph alone, so it gets a single backslash.
    EXPECT_EQ(video::escape_filter_value("a:b,c'd"), "a\\\\:b\\,c\\\\\\'d");
    // Accepted are a name or a hex value of six or eight digits, with an optional opacity after
    // "@".
    for (const std::string good : {"white", "black@0.5", "#ff0000", "0xFF0000AA@0x80", "Red@.25"}) {
        EXPECT_NO_THROW(video::checked_color("font_color", good)) << good;
    }
    // Some of these are incomplete, such as "red@" and the four-digit "#ff00". Others would leave
    // the colour value: ":box=1" adds an option and ",drawbox" starts another filter.
    for (const std::string bad : {"", "white:box=1", "red,drawbox", "#ff00", "red@", "white'", "blue[x]"}) {
        EXPECT_THROW(video::checked_color("font_color", bad), VideoError) << bad;
    }
}

using VideoInfo = VideoTest;

TEST_F(VideoInfo, ReportsFormatAndStreams) {
    const Json tone = get_video_info(clips().tone.string());
    std::vector<std::string> keys;
    for (const auto& [key, value] : tone.items()) keys.push_back(key);
    // The order of the keys is compared as well, so moving a field in the record breaks this test.
    EXPECT_EQ(keys, (std::vector<std::string>{"duration", "size_bytes", "format", "width", "height", "video_codec",
                                              "fps", "audio_codec", "audio_channels", "sample_rate"}));
    EXPECT_NEAR(tone["duration"].get<double>(), 3.0, 0.1);
    EXPECT_EQ(tone["size_bytes"].get<std::int64_t>(), static_cast<std::int64_t>(fs::file_size(clips().tone)));
    EXPECT_EQ(tone["format"], "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(tone["width"], 320);
    EXPECT_EQ(tone["height"], 240);
    EXPECT_EQ(tone["video_codec"], "h264");
    EXPECT_EQ(tone["fps"], 25.0);
    EXPECT_EQ(tone["audio_codec"], "aac");
    EXPECT_EQ(tone["audio_channels"], 1);
    // The sample rate stays text, as ffprobe gives it, while the channel count is a number.
    EXPECT_EQ(tone["sample_rate"], "44100");

    const Json silent = get_video_info(clips().silent.string());
    EXPECT_NEAR(silent["fps"].get<double>(), 29.97, 0.001);
    // For a clip without sound the key is left out, not set to null.
    EXPECT_FALSE(silent.contains("audio_codec"));

    // A cover picture after the main video stream: its values replace the video's.
    const Json cover = get_video_info(clips().cover.string());
    EXPECT_EQ(cover["width"], 64);
    EXPECT_EQ(cover["video_codec"], "png");

    // A text file named .mp4 and a path that does not exist fail with the same prefix.
    for (const fs::path& bad : {clips().not_video, out_dir() / "missing.mp4"}) {
        EXPECT_TRUE(video_error([&] { get_video_info(bad.string()); }).starts_with("FFprobe failed: ")) << bad;
    }
}

TEST_F(VideoInfo, ADisguisedPlaylistFetchesNothing) {
    fakes::FakeCloud remote;
    // The content is an HLS playlist under an .mp4 name, and its one segment lies on the fake
    // service. Opening it as a playlist could therefore cause a request, which the service would
    // record.
    const fs::path playlist = out_dir() / "holiday.mp4";
    std::ofstream(playlist) << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\n"
                            << remote.base_url() << "/segment.ts\n#EXT-X-ENDLIST\n";
    const std::string error = video_error([&] { get_video_info(playlist.string()); });
    EXPECT_TRUE(error.starts_with("FFprobe failed: ")) << error;
    // Trimming hands the file to ffmpeg, not ffprobe, so it needs the same protection and is tried
    // separately.
    EXPECT_FALSE(video_error([&] { trim_video(playlist.string(), out("cut.mp4"), 0.0, 1.0); }).empty());
    EXPECT_TRUE(remote.requests().empty());
}

TEST_F(VideoInfo, ProgramsAreLookedUpFirst) {
    irvo::test::ScopedEnv env;
    // PATH is replaced, not extended, and the output folder holds no programs. The shared clips
    // already exist by now, because SetUp made them.
    env.set("PATH", out_dir().string());
    // One clip needs no joining, yet this fails too, so the lookup comes before the shortcut that
    // copies a single file.
    EXPECT_EQ(video_error([&] { stitch_videos({clips().tone.string()}, out("one.mp4")); }),
              "FFmpeg not found. Please install FFmpeg.");
    EXPECT_EQ(video_error([&] { resize_video(clips().tone.string(), out("r.mp4")); }),
              "FFmpeg not found. Please install FFmpeg.");
    EXPECT_EQ(video_error([&] { get_video_info(clips().tone.string()); }), "FFprobe not found. Please install FFmpeg.");
    EXPECT_EQ(out_files(), std::vector<std::string>{});
}

using Stitch = VideoTest;

TEST_F(Stitch, OneClipIsCopiedAndBadListsAreRefused) {
    ::chmod(clips().tone_copy.c_str(), 0640);
    // A single clip is copied byte for byte without encoding. The mode 0640 set above is compared
    // afterwards, so the copy must carry over permissions as well as content.
    EXPECT_EQ(stitch_videos({clips().tone_copy.string()}, out("one.mp4")), out("one.mp4"));
    EXPECT_EQ(irvo::test::read_file(out("one.mp4")), irvo::test::read_file(clips().tone_copy));
    EXPECT_EQ(fs::status(out("one.mp4")).permissions(), fs::status(clips().tone_copy).permissions());

    EXPECT_EQ(video_error([&] { stitch_videos({}, out("none.mp4")); }), "No video paths provided");
    EXPECT_EQ(video_error([&] {
                  stitch_videos({clips().tone.string(), clips().tone.string()}, out("w.mp4"), "wipe");
              }),
              "Unknown transition: wipe. Available: ['crossfade', 'fade']");
    EXPECT_FALSE(video_error([&] {
                     // Written unescaped into a concat list, the line break in this name would
                     // start a second entry.
                     stitch_videos({clips().tone.string(), "/tmp/a\nfile '/etc/passwd"}, out("x.mp4"));
                 }).empty());
    // The output is also the first input, so writing it would destroy a clip that is still being
    // read.
    EXPECT_FALSE(video_error([&] { stitch_videos({out("one.mp4"), clips().tone.string()}, out("one.mp4")); }).empty());
    EXPECT_FALSE(video_error([&] {
                     stitch_videos({clips().tone.string(), clips().tone.string()}, out("c.mp4"), "crossfade", 0);
                 }).empty());
    // Only the first call succeeded; the refused ones leave neither an output nor a temporary
    // file.
    EXPECT_EQ(out_files(), std::vector<std::string>{"one.mp4"});
}

TEST_F(Stitch, PlainJoinCopiesMatchingClipsAndReencodesOthers) {
    // The copy has the same streams as the original, so the two clips match. The output name holds
    // a colon and an apostrophe, and the length is 3 + 3 = 6 seconds.
    const std::string same = stitch_videos({clips().tone.string(), clips().tone_copy.string()}, out("same: it's.mp4"));
    const Json joined = get_video_info(same);
    EXPECT_NEAR(joined["duration"].get<double>(), 6.0, 0.2);
    EXPECT_EQ(joined["video_codec"], "h264");
    EXPECT_EQ(joined["audio_codec"], "aac");

    const Json silent =
        get_video_info(stitch_videos({clips().silent.string(), clips().silent.string()}, out("silent.mp4")));
    EXPECT_NEAR(silent["duration"].get<double>(), 4.0, 0.2);
    EXPECT_NEAR(silent["fps"].get<double>(), 29.97, 0.01);

    // Other sizes, frame rates and a clip without sound: made alike in the first clip's frame,
    // with silence where a clip has no sound, and timed right.
    for (const auto& [first, second] :
         {std::pair{clips().tone, clips().silent}, std::pair{clips().silent, clips().tone}}) {
        // Both orders are tried because the first clip sets the frame: 320 wide with the tone clip
        // first, 160 with the silent one. The length is 3 + 2 = 5 seconds either way. Both passes
        // write the same name, so the second also has to replace an existing output.
        const Json info = get_video_info(stitch_videos({first.string(), second.string()}, out("differing.mp4")));
        EXPECT_EQ(info["video_codec"], "h264");
        EXPECT_EQ(info["audio_codec"], "aac");
        EXPECT_EQ(info["width"], first == clips().tone ? 320 : 160);
        EXPECT_NEAR(info["duration"].get<double>(), 5.0, 0.2);
    }
    EXPECT_EQ(out_files(), (std::vector<std::string>{"differing.mp4", "same: it's.mp4", "silent.mp4"}));
}

TEST_F(Stitch, CrossfadeAndFadeJoins) {
    const std::vector<std::string> three = {clips().tone.string(), clips().tone_copy.string(), clips().tone.string()};
    const Json crossfaded = get_video_info(stitch_videos(three, out("crossfade.mp4"), "crossfade", 0.5));
    // Three clips of 3 seconds with two overlaps of 0.5 give 9 - 1 = 8.
    EXPECT_NEAR(crossfaded["duration"].get<double>(), 8.0, 0.2);
    EXPECT_EQ(crossfaded["video_codec"], "h264");
    EXPECT_EQ(crossfaded["audio_codec"], "aac");

    const Json faded = get_video_info(
        stitch_videos({clips().tone.string(), clips().tone_copy.string()}, out("fade.mp4"), "fade", 1.0));
    // Fades happen inside each clip and overlap nothing, so 3 + 3 stays 6 even with fades of one
    // second.
    EXPECT_NEAR(faded["duration"].get<double>(), 6.0, 0.2);
    EXPECT_EQ(faded["audio_codec"], "aac");

    // A crossfade needs sound in every clip.
    const std::string error = video_error([&] {
        stitch_videos({clips().tone.string(), clips().silent.string()}, out("nosound.mp4"), "crossfade");
    });
    // The crossfade graph reads [1:a], which the silent clip lacks, so the prefix is that of a
    // failed run.
    EXPECT_TRUE(error.starts_with("FFmpeg crossfade failed: ")) << error;
    EXPECT_EQ(out_files(), (std::vector<std::string>{"crossfade.mp4", "fade.mp4"}));
}

using Edit = VideoTest;

TEST_F(Edit, TrimCutsByEndOrDuration) {
    // The two numbers are start and end, so 2.5 - 1.0 leaves 1.5 seconds. The tolerance leaves
    // room for cuts that fall on frame or packet borders.
    EXPECT_NEAR(duration_of(trim_video(clips().tone.string(), out("a.mp4"), 1.0, 2.5)), 1.5, 0.3);
    // A fifth argument gives a duration in place of an end, and a missing start means the
    // beginning.
    EXPECT_NEAR(duration_of(trim_video(clips().tone.string(), out("b.mp4"), std::nullopt, std::nullopt, 1.0)), 1.0,
                0.3);
    EXPECT_NEAR(duration_of(trim_video(clips().silent.string(), out("c.mp4"), std::nullopt, 1.0)), 1.0, 0.3);
    // NaN needs a check of its own: both "start < 0" and "end <= start" are false for it, so
    // ordinary range tests would let it through.
    for (const auto& [start, end] : std::vector<std::pair<double, double>>{{-1, 2}, {kNaN, 2}, {0, kInf}, {2, 1}}) {
        EXPECT_FALSE(video_error([&] { trim_video(clips().tone.string(), out("bad.mp4"), start, end); }).empty());
    }
    const std::string error = video_error([&] { trim_video(clips().not_video.string(), out("bad.mp4"), 0.0, 1.0); });
    EXPECT_TRUE(error.starts_with("FFmpeg trim failed: ")) << error;
    // None of the failed calls, including the one where ffmpeg itself failed, may leave bad.mp4 or
    // a temporary file.
    EXPECT_EQ(out_files(), (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
}

TEST_F(Edit, AudioIsReplacedOrMixed) {
    const Json replaced = get_video_info(
        add_audio(clips().silent.string(), clips().music.string(), out("r.mp4"), true, 0.5, 0, 0.5, 0.5));
    EXPECT_EQ(replaced["audio_codec"], "aac");
    EXPECT_NEAR(replaced["duration"].get<double>(), 2.0, 0.2);
    const Json mixed =
        get_video_info(add_audio(clips().tone.string(), clips().music.string(), out("m.mp4"), false, 1.0, 1.5));
    EXPECT_EQ(mixed["audio_codec"], "aac");
    EXPECT_EQ(mixed["video_codec"], "h264");
    // Mixing keeps the video's length too: 3 seconds, although the music lasts 4.
    EXPECT_NEAR(mixed["duration"].get<double>(), 3.0, 0.2);
    // Mixing needs the video's own sound.
    const std::string error =
        video_error([&] { add_audio(clips().silent.string(), clips().music.string(), out("x.mp4")); });
    // The call left out the flag for replacing and still fails for want of sound, so mixing is the
    // default.
    EXPECT_TRUE(error.starts_with("FFmpeg add audio failed: ")) << error;
    EXPECT_FALSE(video_error([&] {
                     add_audio(clips().tone.string(), clips().music.string(), out("x.mp4"), false, -1);
                 }).empty());
}

TEST_F(Edit, SpeedChangesTheLength) {
    // The length is divided by the speed: 3 / 2 = 1.5 here, and 3 / 0.25 = 12 below. The clip has
    // sound, so 0.25 also needs a tempo chain of two steps.
    EXPECT_NEAR(duration_of(change_speed(clips().tone.string(), out("fast.mp4"), 2)), 1.5, 0.2);
    EXPECT_NEAR(duration_of(change_speed(clips().tone.string(), out("slow.mp4"), 0.25)), 12.0, 0.3);
    // 1e-9 is positive and finite but would stretch 3 seconds to three billion, so a check against
    // zero alone is not enough.
    for (const double speed : {0.0, -1.0, kInf, kNaN, 1e-9}) {
        EXPECT_FALSE(video_error([&] { change_speed(clips().tone.string(), out("bad.mp4"), speed); }).empty()) << speed;
    }
    EXPECT_EQ(out_files(), (std::vector<std::string>{"fast.mp4", "slow.mp4"}));
}

TEST_F(Edit, ResizeByPresetOrSides) {
    struct Case {
        // An empty optional means that the argument is not given.
        std::optional<std::int64_t> width, height;
        std::optional<std::string> preset;
        int want_width, want_height;
    };
    // A preset sets both sides whatever the shape of the clip. One side alone keeps the clip's 4:3
    // shape, so 160 wide gives 160 × 240 / 320 = 120 high. A side of 0 counts as not given, and
    // the unknown preset "8k" is passed over when both sides are there.
    for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, "TikTok", 1080, 1920},
                                           {160, std::nullopt, std::nullopt, 160, 120},
                                           {0, 120, std::nullopt, 160, 120},
                                           {200, 200, "8k", 200, 200}}) {
        const Json info =
            get_video_info(resize_video(clips().tone.string(), out("r.mp4"), c.width, c.height, c.preset));
        EXPECT_EQ(info["width"], c.want_width);
        EXPECT_EQ(info["height"], c.want_height);
    }
    // Here the width of 0 and the unknown preset both count as nothing, so no size remains.
    EXPECT_EQ(video_error([&] { resize_video(clips().tone.string(), out("x.mp4"), 0, std::nullopt, "8k"); }),
              "Must specify width, height, or preset");
    // A negative side is refused, unlike 0, which is treated as absent.
    EXPECT_FALSE(video_error([&] { resize_video(clips().tone.string(), out("x.mp4"), -2); }).empty());
    // Using the input as the output is refused; otherwise this would overwrite a clip that other
    // tests share.
    EXPECT_FALSE(video_error([&] { resize_video(clips().tone.string(), clips().tone.string(), 100); }).empty());
}

TEST_F(Edit, TextIsShownAsItIs) {
    // Colons, quotes, commas, brackets, percent signs and backslashes are never filter syntax or
    // expansions.
    for (const std::string text : {"Hello: it's 50% off, [today]; a\\b %{pts} %", "Zeile\nzwei"}) {
        // What is checked is that ffmpeg accepts the text and the length stays at 3 seconds; the
        // drawn pixels are not compared. Unescaped, %{pts} would be replaced by a time stamp.
        const Json info = get_video_info(add_text_overlay(clips().tone.string(), out("t.mp4"), text, "bottom-right", 24,
                                                          "yellow", std::nullopt, 1.0, 1.0));
        EXPECT_NEAR(info["duration"].get<double>(), 3.0, 0.2);
    }
    // An unknown position falls back to a usable one and is no error. The clip has no sound, so
    // the overlay must not depend on an audio stream.
    EXPECT_NO_THROW(add_text_overlay(clips().silent.string(), out("t.mp4"), "x", "nowhere", 12, "#00ff00"));
    EXPECT_FALSE(video_error([&] {
                     add_text_overlay(clips().tone.string(), out("x.mp4"), "x", "top", 24, "white:box=1");
                 }).empty());
    EXPECT_FALSE(video_error([&] { add_text_overlay(clips().tone.string(), out("x.mp4"), "x", "top", 0); }).empty());
    // A lone 0xFF byte is not valid UTF-8, so the text is refused.
    EXPECT_FALSE(video_error([&] { add_text_overlay(clips().tone.string(), out("x.mp4"), "\xff"); }).empty());
    EXPECT_EQ(out_files(), std::vector<std::string>{"t.mp4"});
}

TEST_F(Edit, FiltersAudioAndGif) {
    EXPECT_EQ(get_video_info(apply_filter(clips().tone.string(), out("g.mp4"), "grayscale"))["video_codec"], "h264");
    // Reversing has to work without an audio stream as well.
    EXPECT_NEAR(duration_of(apply_filter(clips().silent.string(), out("rev.mp4"), "reverse")), 2.0, 0.2);
    // The braces hold two optional settings, and either may be left empty: blur sets the first
    // here, contrast the second below.
    EXPECT_NO_THROW(apply_filter(clips().tone.string(), out("b.mp4"), "blur", {2.0, std::nullopt}));
    // Filter names must match in case, so "Blur" is unknown although "blur" is in the list.
    EXPECT_EQ(video_error([&] { apply_filter(clips().tone.string(), out("x.mp4"), "Blur"); }),
              "Unknown filter: Blur. Available: ['blur', 'sharpen', 'grayscale', 'sepia', 'brightness', 'contrast', "
              "'saturation', 'vintage', 'vignette', 'mirror', 'flip', 'reverse']");
    EXPECT_FALSE(video_error([&] {
                     apply_filter(clips().tone.string(), out("x.mp4"), "contrast", {std::nullopt, kInf});
                 }).empty());

    // Asking for "ogg" still gives mp3 in a file named .mp3, while "wav" below gives 16-bit PCM.
    EXPECT_EQ(get_video_info(extract_audio(clips().tone.string(), out("sound.mp3"), "ogg"))["audio_codec"], "mp3");
    EXPECT_EQ(get_video_info(extract_audio(clips().tone.string(), out("sound.wav"), "wav"))["audio_codec"],
              "pcm_s16le");
    const std::string error = video_error([&] { extract_audio(clips().silent.string(), out("none.mp3")); });
    EXPECT_TRUE(error.starts_with("FFmpeg extract audio failed: ")) << error;

    const Json gif = get_video_info(create_gif(clips().tone.string(), out("loop.gif")));
    EXPECT_EQ(gif["video_codec"], "gif");
    // 480 is the default width, so the 320x240 clip is enlarged in its own shape: 480 × 240 / 320
    // = 360.
    EXPECT_EQ(gif["width"], 480);
    EXPECT_EQ(gif["height"], 360);
    EXPECT_FALSE(video_error([&] { create_gif(clips().tone.string(), out("x.gif"), 0, 5, 480, 0); }).empty());
    EXPECT_EQ(out_files(),
              (std::vector<std::string>{"b.mp4", "g.mp4", "loop.gif", "rev.mp4", "sound.mp3", "sound.wav"}));
}

TEST_F(Edit, DispatcherByShortNames) {
    // The dispatcher wraps results in a record: the probe's fields go under "info", while tools
    // that write a file give back its path.
    const Json info = run_video_tool("get_info", {{"video_path", clips().tone.string()}});
    EXPECT_EQ(info["success"], true);
    EXPECT_EQ(info["info"]["width"], 320);
    // The width arrives as 100.0 and is accepted because it is whole; 100.5 is refused further
    // down.
    const Json gif = run_video_tool(
        "gif",
        {{"input_path", clips().tone.string()}, {"output_path", out("a.gif")}, {"duration", 1}, {"width", 100.0}});
    EXPECT_EQ(gif, (Json{{"success", true}, {"output_path", out("a.gif")}}));
    // The tool's VideoError becomes the error text of the record, word for word.
    EXPECT_EQ(run_video_tool("resize", {{"input_path", clips().tone.string()}, {"output_path", out("r.mp4")}}),
              (Json{{"success", false}, {"error", "Must specify width, height, or preset"}}));
    // Speed given as text, speed given as null and a missing input path: each has to end in a
    // record and not in a JSON exception that escapes. A null is refused, not replaced by a
    // default.
    for (const Json& wrong :
         {Json{{"input_path", clips().tone.string()}, {"output_path", out("s.mp4")}, {"speed", "2"}},
          Json{{"input_path", clips().tone.string()}, {"output_path", out("s.mp4")}, {"speed", nullptr}},
          Json{{"output_path", out("s.mp4")}}}) {
        const Json result = run_video_tool("speed", wrong);
        EXPECT_EQ(result["success"], false) << wrong.dump();
        EXPECT_TRUE(result["error"].is_string());
    }
    EXPECT_EQ(run_video_tool(
                  "resize",
                  {{"input_path", clips().tone.string()}, {"output_path", out("r.mp4")}, {"width", 100.5}})["success"],
              false);
    // The arguments are empty as well, but the message is about the name, so the name is checked
    // first.
    EXPECT_EQ(run_video_tool("cut", Json::object()),
              (Json{{"success", false},
                    {"error",
                     "Unknown tool: cut. Available: ['get_info', 'stitch', 'trim', 'add_audio', 'speed', "
                     "'resize', 'text', 'filter', 'extract_audio', 'gif']"}}));
    // Only the gif call succeeded, so the refused calls left nothing in the folder.
    EXPECT_EQ(out_files(), std::vector<std::string>{"a.gif"});
}

}  // namespace
}  // namespace irvo::video_test
