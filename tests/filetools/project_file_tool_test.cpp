/*
 * Drives the project file tools and the video tools through _run_project_file_tool and compares
 * the exact JSON answered, and the files left on disk, with what is expected. ProjectFileTool
 * prepares a project folder and a second folder outside it, and ProjectVideoTool adds a generated
 * clip on top. Failures come back as an answer with "ok" false and an error text, so the refusal
 * tests are tables of calls and expected answers. Such a table is framed by two snapshots of the
 * folder's entries: the first is taken once the setup files are in place, the second must equal it
 * after the calls.
 */
#include <gtest/gtest.h>

#include <set>

#include "tarvel/filetools/filetools.h"
#include "tarvel/storage/storage.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "embrix/services/video/video.h"
#include "tests/projects/entries_under.h"
#include "tests/services/video_fixtures.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/project_fixture.h"

namespace irvo::filetools::test {
namespace {

namespace fs = std::filesystem;
using irvo::test::read_file;
using irvo::test::write_file;
using projects::test::entries_under;

// Callers compare the whole object, so an additional key in a failure answer breaks the test as
// much as a different text does.
Json failed(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

// A project of the local user with its folder.
class ProjectFileTool : public ::testing::Test {
protected:
    // The folders are made here and not in SetUp, so ProjectVideoTool can override SetUp without
    // calling a base version and still find them in place.
    ProjectFileTool() : project_(fixture_.new_project()), folder_(services::project_dir(project_)) {
        // create_directories accepts a folder that exists, so this holds whether or not making the
        // project created it.
        fs::create_directories(folder_);
        fs::create_directories(outside());
    }

    // A project of 0 stands for the fixture's own project. The project is passed beside the
    // arguments, never taken out of them.
    Json run(const std::string& tool, const Json& arguments, std::int64_t project = 0) const {
        return _run_project_file_tool(tool, fixture_.user_id(), ProjectId{project == 0 ? project_ : project},
                                      arguments);
    }

    // Lies in the fixture's folder but not in the project's, so a file that appears or changes
    // here means a tool left the project.
    fs::path outside() const { return fixture_.folder() / "outside"; }

    // Must stay declared before project_ and folder_: members are initialised in the order of
    // declaration, and both are derived from it.
    irvo::test::ProjectFixture fixture_;
    std::int64_t project_;
    fs::path folder_;
};

// The steps build on each other: the listing of an empty project has to come before the first
// write, and the table needs the ids of the files written.
TEST_F(ProjectFileTool, ListsReadsSearchesAndWritesTheProjectsFiles) {
    // A project without files answers with an empty array, not with an error or a missing key.
    EXPECT_EQ(run("list_project_files", Json::object()), Json({{"ok", true}, {"files", Json::array()}}));

    // A project id among the arguments is ignored.
    const std::int64_t other = fixture_.new_project("Other");
    // The id of the other project is a real one, so following it would succeed there. That it was
    // ignored shows below, where the file is read back through project_.
    const Json written =
        run("write_project_file", {{"filename", "notes.txt"}, {"content", "Alpha beta\nGamma"}, {"project_id", other}});
    // Stops the test here on a failure, because reading "file" from an error answer would throw
    // and hide the tool's own message.
    ASSERT_EQ(written.at("ok"), true) << written.dump();
    const Json file = written.at("file");
    EXPECT_EQ(file.at("filename"), "notes.txt");
    // path is a name within the project, while stored_path can be opened on disk, as the next
    // check does.
    EXPECT_EQ(file.at("path"), "/generated/notes.txt");
    EXPECT_EQ(read_file(file.at("stored_path").get<std::string>()), "Alpha beta\nGamma");
    const std::int64_t id = file.at("id");
    // The word needle starts at offset 2101, after 2100 letters and a space. The search for it in
    // the table finds nothing, so text that far into a file is not searched.
    run("write_project_file", {{"filename", "long.txt"}, {"content", std::string(2100, 'x') + " needle"}});
    // This file also contains "beta", so the search for BETA shows that results stay within one
    // project. Its id serves as one that exists but belongs elsewhere, which must read as "File
    // not found".
    const std::int64_t other_id = _run_project_file_tool("write_project_file", fixture_.user_id(), ProjectId{other},
                                                         {{"filename", "o.txt"}, {"content", "beta"}})
                                      .at("file")
                                      .at("id");
    // Taken after the last successful write: the calls in the table only read or are refused, so
    // the entries must be the same afterwards.
    const std::set<std::string> on_disk = entries_under(folder_);

    const Json notes_read = {
        {"ok", true}, {"file_id", id}, {"filename", "notes.txt"}, {"file_type", "txt"}, {"text", "Alpha beta\nGamma"}};
    const std::string missing_write = "filename and content are required";
    // Rows hold the tool, its arguments and the exact answer. A file_id may be a number, text with
    // spaces around it, or a fraction, which is cut: id + 0.75 reads the file id. 0, empty text,
    // false and a missing key count as not given, while true and "abc" are errors of their own.
    // The search ignores case, and chars is the length of the text: 5 + 1 + 4 + 1 + 5 = 16 for
    // notes.txt. Tool names do respect case, so List_project_files is unknown.
    const std::vector<std::tuple<std::string, Json, Json>> cases = {
        {"read_project_file", {{"file_id", id}}, notes_read},
        {"read_project_file", {{"file_id", " " + std::to_string(id) + " "}}, notes_read},
        {"read_project_file", {{"file_id", id + 0.75}}, notes_read},
        {"read_project_file", {{"file_id", 0}}, failed("file_id is required")},
        {"read_project_file", {{"file_id", ""}}, failed("file_id is required")},
        {"read_project_file", {{"file_id", false}}, failed("file_id is required")},
        {"read_project_file", Json::object(), failed("file_id is required")},
        {"read_project_file",
         {{"file_id", "abc"}},
         failed(R"(invalid_argument("invalid literal for int() with base 10: 'abc'"))")},
        {"read_project_file",
         {{"file_id", true}},
         failed("invalid_argument('file_id must be a whole number, not True')")},
        {"read_project_file", {{"file_id", other_id}}, failed("File not found")},
        {"search_project_files",
         {{"query", "BETA"}},
         {{"ok", true},
          {"results",
           {{{"id", id},
             {"filename", "notes.txt"},
             {"file_type", "txt"},
             {"preview", "Alpha beta\nGamma"},
             {"chars", 16}}}}}},
        {"search_project_files", {{"query", "needle"}}, {{"ok", true}, {"results", Json::array()}}},
        {"search_project_files", {{"query", ""}}, failed("query is required")},
        {"search_project_files", Json::object(), failed("query is required")},
        {"search_project_files", {{"query", 7}}, failed("invalid_argument('query must be text')")},
        {"write_project_file", {{"filename", "a.txt"}, {"content", ""}}, failed(missing_write)},
        {"write_project_file", {{"content", "x"}}, failed(missing_write)},
        {"write_project_file", {{"filename", "a.txt"}, {"content", nullptr}}, failed(missing_write)},
        {"write_project_file",
         {{"filename", "../a.txt"}, {"content", "x"}},
         failed("filename must be a plain file name, without folders: ../a.txt")},
        {"write_project_file",
         {{"filename", outside().string() + "/a.txt"}, {"content", "x"}},
         failed("filename must be a plain file name, without folders: " + outside().string() + "/a.txt")},
        {"write_project_file",
         {{"filename", ".."}, {"content", "x"}},
         failed("filename must be a plain file name, without folders: ..")},
        {"write_project_file",
         {{"filename", 5}, {"content", "x"}},
         failed("invalid_argument('filename must be text')")},
        {"run_shell_command", {{"command", "ls"}}, failed("unknown_tool: run_shell_command")},
        {"List_project_files", Json::object(), failed("unknown_tool: List_project_files")},
        {"", Json::object(), failed("unknown_tool: ")},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the tool and arguments printed tell
    // which row it was.
    for (const auto& [tool, arguments, expected] : cases) {
        EXPECT_EQ(run(tool, arguments), expected) << tool << " " << arguments.dump();
    }
    EXPECT_EQ(entries_under(folder_), on_disk);
    // One row names an absolute path in this folder, so a file here would mean the name was used
    // as a path.
    EXPECT_TRUE(entries_under(outside()).empty());

    // Neither the refused names nor the other project's o.txt may be listed. The order is checked
    // too: long.txt comes first, which fits both name order and newest first.
    const Json listing = run("list_project_files", Json::object());
    std::vector<std::string> names;
    for (const Json& listed : listing.at("files")) {
        names.push_back(listed.at("filename"));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"long.txt", "notes.txt"}));
}

// A listed file carries stored_path only if its type is a media type and a real copy lies in the
// project's media folder. The five records differ in which of these conditions they meet.
TEST_F(ProjectFileTool, MediaRecordsWithACopyOnDiskCarryItsPath) {
    for (const std::string name : {"clip.mp4", "LOUD.MP4", "gone.mp4", "doc.docx", "linked.mp3"}) {
        // This makes the index records. The copies in the media folder are written separately
        // below, which is how gone.mp4 comes to have a record and no copy.
        services::index_project_file(storage::db, fixture_.user_id(), ProjectId{project_}, name, "bytes");
    }
    // Sets the type in the row itself, so that an upper-case type is tried whatever case the index
    // stores.
    storage::test::run("UPDATE project_file_index SET file_type = 'MP4' WHERE filename = 'LOUD.MP4'");
    const fs::path media = folder_ / "media";
    // doc.docx gets a copy as well, so its type alone is the reason why it has no path.
    for (const std::string name : {"clip.mp4", "LOUD.MP4", "doc.docx"}) {
        write_file(media / name, "bytes");
    }
    write_file(outside() / "secret.mp3", "secret");
    // The link has a record, a media type and an existing target. Only the place it leads to,
    // outside the project, keeps its path out of the listing.
    fs::create_symlink(outside() / "secret.mp3", media / "linked.mp3");

    const Json listing = run("list_project_files", Json::object());
    std::map<std::string, std::string> stored;
    for (const Json& file : listing.at("files")) {
        // The default makes a missing stored_path and an empty one look the same here.
        stored[file.at("filename")] = file.value("stored_path", "");
    }
    // The map sorts by name, capitals first, so this compares the paths and not the order of the
    // listing.
    EXPECT_EQ(stored, (std::map<std::string, std::string>{{"LOUD.MP4", (media / "LOUD.MP4").string()},
                                                          {"clip.mp4", (media / "clip.mp4").string()},
                                                          {"doc.docx", ""},
                                                          {"gone.mp4", ""},
                                                          {"linked.mp3", ""}}));
}

// A project with a short clip in its media folder, for the video tools.
class ProjectVideoTool : public ProjectFileTool {
protected:
    // Runs after the base constructor, so folder_ exists already. It needs an ffmpeg with the
    // libx264 and aac encoders.
    void SetUp() override {
        clip_ = (folder_ / "media" / "clip.mp4").string();
        fs::create_directories(folder_ / "media");
        // Picture and sound come from ffmpeg's own generators, so no sample file is needed. The
        // width of 320 is what the tests check later.
        video_test::make_with_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=1", "-f", "lavfi",
                                      "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast",
                                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", clip_});
        // Has the name of a video but not the content: it passes the path checks and fails only
        // once ffmpeg reads it.
        write_file(folder_ / "notes.mp4", "not a video");
    }

    // A path in the project's folder as the tools answer it: links resolved.
    std::string real(const std::string& relative) const { return (fs::canonical(folder_) / relative).string(); }

    std::string clip_;
};

TEST_F(ProjectVideoTool, RunsTheVideoServiceOnPathsInsideTheProject) {
    const Json info = run("get_video_info", {{"video_path", clip_}});
    ASSERT_EQ(info.at("ok"), true) << info.dump();
    EXPECT_EQ(info.at("info").at("width"), 320);

    // Only the paths given: start 0, 5 seconds, 480 pixels wide, 15 frames a second.
    const std::string gif = (folder_ / "media" / "clip.gif").string();
    // The expected path goes through real(), since the answer has its links resolved and the test
    // folder itself may be reached through one.
    EXPECT_EQ(run("create_gif", {{"input_path", clip_}, {"output_path", gif}}),
              Json({{"ok", true}, {"output_path", real("media/clip.gif")}}));
    // The clip is 320 wide, so 480 can only come from the default width.
    EXPECT_EQ(services::get_video_info(gif).at("width"), 480);

    // The paths and the filter name are valid, so the failure has to come from ffmpeg itself.
    const Json filtered = run("apply_filter", {{"input_path", (folder_ / "notes.mp4").string()},
                                               {"output_path", (folder_ / "out.mp4").string()},
                                               {"filter_name", "grayscale"}});
    // Only the start is compared, because the rest is ffmpeg's own output.
    EXPECT_TRUE(filtered.at("error").get<std::string>().starts_with("VideoError('FFmpeg filter failed: "))
        << filtered.dump();
    // A failed run must not leave a partial output behind.
    EXPECT_FALSE(fs::exists(folder_ / "out.mp4"));
}

TEST_F(ProjectVideoTool, RefusesBadPathsAndValuesBeforeAnyProgramRuns) {
    const std::string out = (folder_ / "out.mp4").string();
    // Begins with the project folder as text, but the two steps up from media lead to its parent.
    // A check that compared only the beginning of the path would accept it.
    const std::string escape = (folder_ / "media" / ".." / ".." / "escape.mp4").string();
    // The target does not exist: writing through this link would create target.mp4 in the outside
    // folder, which the last checks would show.
    fs::create_symlink(outside() / "target.mp4", folder_ / "link.mp4");
    write_file(outside() / "their.mp4", "theirs");
    // Here the target exists, so the link would work as an input if only its own place were
    // checked.
    fs::create_symlink(outside() / "their.mp4", folder_ / "theirs.mp4");
    const std::string link = (folder_ / "link.mp4").string();
    const std::string theirs = (folder_ / "theirs.mp4").string();
    const std::string far = (outside() / "x.gif").string();
    const std::string inside = "must name a file inside the project folder: ";
    // Taken after the links are made, so they belong to the expected entries.
    const std::set<std::string> before = entries_under(folder_);

    using namespace std::string_literals;
    // The s suffix keeps the characters after the NUL, where a plain literal would end. A C
    // function given this path would see only the part up to "/..", the parent of the project
    // folder.
    const std::string nul_out = folder_.string() + "/..\0/pwn.gif"s;
    const std::string nul_name = folder_.string() + "/b\0.gif"s;
    // Cut at the NUL this is the path of the real clip, so the refusal must come from looking at
    // the whole string.
    const std::string nul_in = clip_ + "\0.mp4"s;
    // The other arguments of a row are valid, so one fault explains its error. For required
    // arguments null, false, empty text, an empty list and an empty object count as not given,
    // whereas a value of the wrong type, such as 5, has its own error. Options are stricter: a
    // speed of null is refused and not replaced by a default, and the texts "2", "640" and "false"
    // are not converted.
    const std::vector<std::tuple<std::string, Json, std::string>> cases = {
        // Refused; the error's text ends at the NUL, as every exception text does.
        {"create_gif", {{"input_path", clip_}, {"output_path", nul_out}}, ("output_path " + inside + nul_out).c_str()},
        {"create_gif",
         {{"input_path", clip_}, {"output_path", nul_name}},
         ("output_path " + inside + nul_name).c_str()},
        {"get_video_info", {{"video_path", nul_in}}, ("video_path " + inside + nul_in).c_str()},
        {"create_gif", {{"input_path", clip_}, {"output_path", far}}, "output_path " + inside + far},
        {"create_gif", {{"input_path", clip_}, {"output_path", escape}}, "output_path " + inside + escape},
        {"create_gif",
         {{"input_path", clip_}, {"output_path", folder_.string()}},
         "output_path " + inside + folder_.string()},
        {"create_gif",
         {{"input_path", clip_}, {"output_path", link}},
         "output_path must not be a symbolic link: " + link},
        {"get_video_info", {{"video_path", theirs}}, "video_path " + inside + theirs},
        {"trim_video",
         {{"input_path", "/etc/hostname"}, {"output_path", out}},
         "input_path " + inside + "/etc/hostname"},
        {"add_audio",
         {{"video_path", clip_}, {"audio_path", theirs}, {"output_path", out}},
         "audio_path " + inside + theirs},
        {"stitch_videos", {{"video_paths", {clip_, theirs}}, {"output_path", out}}, "video_paths " + inside + theirs},
        {"stitch_videos",
         {{"video_paths", clip_}, {"output_path", out}},
         "invalid_argument('video_paths must be a list of paths')"},
        {"trim_video", {{"input_path", 5}, {"output_path", out}}, "invalid_argument('input_path must be text')"},
        {"change_speed",
         {{"input_path", clip_}, {"output_path", out}, {"speed", nullptr}},
         "VideoError('speed must be a number')"},
        {"change_speed",
         {{"input_path", clip_}, {"output_path", out}, {"speed", "2"}},
         "VideoError('speed must be a number')"},
        {"add_audio",
         {{"video_path", clip_}, {"audio_path", clip_}, {"output_path", out}, {"replace", "false"}},
         "VideoError('replace must be true or false')"},
        {"resize_video",
         {{"input_path", clip_}, {"output_path", out}, {"width", "640"}},
         "VideoError('width must be a whole number')"},
        {"apply_filter",
         {{"input_path", clip_}, {"output_path", out}, {"filter_name", "glow"}},
         "VideoError(\"Unknown filter: glow. Available: ['blur', 'sharpen', 'grayscale', 'sepia', 'brightness', 'contrast', "
         "'saturation', 'vintage', 'vignette', 'mirror', 'flip', 'reverse']\")"},
        {"get_video_info", Json::object(), "video_path is required"},
        {"stitch_videos",
         {{"video_paths", Json::array()}, {"output_path", out}},
         "video_paths and output_path are required"},
        {"trim_video", {{"input_path", clip_}}, "input_path and output_path are required"},
        {"add_audio",
         {{"video_path", clip_}, {"audio_path", ""}, {"output_path", out}},
         "video_path, audio_path, and output_path are required"},
        {"change_speed", {{"output_path", out}}, "input_path and output_path are required"},
        {"resize_video", {{"input_path", nullptr}, {"output_path", out}}, "input_path and output_path are required"},
        {"add_text_overlay",
         {{"input_path", clip_}, {"output_path", out}},
         "input_path, output_path, and text are required"},
        {"apply_filter",
         {{"input_path", clip_}, {"output_path", out}},
         "input_path, output_path, and filter_name are required"},
        {"extract_audio", {{"input_path", clip_}, {"output_path", false}}, "input_path and output_path are required"},
        {"create_gif",
         {{"input_path", clip_}, {"output_path", Json::object()}},
         "input_path and output_path are required"},
    };
    for (const auto& [tool, arguments, error] : cases) {
        EXPECT_EQ(run(tool, arguments), failed(error)) << tool << " " << arguments.dump();
    }
    // No output and no temporary file may remain from a refused call.
    EXPECT_EQ(entries_under(folder_), before);
    EXPECT_EQ(entries_under(outside()), std::set<std::string>{"their.mp4"});
    // The name alone would not show that the file behind the link had been overwritten.
    EXPECT_EQ(read_file(outside() / "their.mp4"), "theirs");
}

}  // namespace
}  // namespace irvo::filetools::test
