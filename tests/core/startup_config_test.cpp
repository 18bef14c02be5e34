/*
 * Checks how the start-up settings are resolved from environment variables, the saved pack file
 * and defaults, and how a pack choice is saved for the next start. Most tests set up a temporary
 * home, call load() and compare the returned Settings with the lines printed on the way. Saving is
 * checked separately, through write_pack_to_config and read_pack_from_config, including saves from
 * several threads and a write that breaks off halfway. Problems with the pack file are printed and
 * the default is used, whereas a data folder that cannot be made stops the load with an exception.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/run_together.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::core {
namespace {

namespace fs = std::filesystem;

using test::read_file;
using test::split_lines;
using test::write_file;

// Gives each test its own home and base folder and clears the variables that would steer the
// result, so that the machine's own settings do not leak in. load() returns the settings together
// with the lines they printed.
class StartupConfig : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("HOME", home_.path().string());
        for (const char* name :
             {"IRVO_LOCAL_PACK", "IRVO_CLOUD_BASE_URL", "IRVO_GENERATED_DIR", "IRVO_TEMPLATES_DIR", "APPDATA"}) {
            env_.unset(name);
        }
    }

    fs::path home() const { return home_.path(); }
    fs::path config_file() const { return home() / ".config" / "Irvo" / "pack_config.json"; }
    fs::path app_support() const { return home() / "Library" / "Application Support" / "Irvo"; }

    // Resolves the settings with standard output captured.
    Settings load(std::vector<std::string>& lines) {
        testing::internal::CaptureStdout();
        // The capture has to be ended on the throwing path too: GoogleTest allows one standard
        // output capture at a time, so one left open would abort the next test that starts its
        // own.
        try {
            Settings resolved = resolve_settings(base_.path());
            lines = split_lines(testing::internal::GetCapturedStdout());
            return resolved;
        } catch (...) {
            lines = split_lines(testing::internal::GetCapturedStdout());
            throw;
        }
    }

    // Lines printed before the folder lines: config read failure, pack warning, active pack.
    static std::vector<std::string> pack_lines(const std::vector<std::string>& lines) {
        std::vector<std::string> head;
        for (const std::string& line : lines) {
            // The templates line is the first of the folder lines, so everything before it
            // concerns the pack. Without such a line, all lines are returned.
            if (line.rfind("[TEMPLATES_DIR] ", 0) == 0) {
                break;
            }
            head.push_back(line);
        }
        return head;
    }

    test::ScopedEnv env_;
    test::TempFolder home_;
    test::TempFolder base_;
};

// One row of the pack choice table. An empty optional means that the variable is unset or the file
// does not exist, which is not the same as an empty text.
struct PackCase {
    const char* name;
    std::optional<std::string> env_pack;
    std::optional<std::string> config_text;
    std::string expected_pack;
    // Expected lines up to the active pack line; an entry ending in "*" matches as a prefix.
    std::vector<std::string> expected_lines;
};

TEST_F(StartupConfig, ChoosesThePackFromEnvironmentThenFileThenDefault) {
    const std::string read_failure = "[PACK] Could not read config: *";
    // The variable is tried first, then the file, then general. An empty variable counts as unset
    // and lets the file decide, but "   " counts as a choice: it trims to an empty id, draws the
    // warning for '' and ends at general even though the file says code. An empty or null saved id
    // gives general without a warning. The file is read even when the variable decides, so a
    // broken file is reported in that case too.
    const std::vector<PackCase> cases = {
        {"env trimmed and lower-cased", " Legal ", std::nullopt, "legal", {"[LOCAL PACK] ACTIVE_PACK_ID= legal"}},
        {"unicode white space trimmed",
         "\u00a0\tCODE\u3000",
         std::nullopt,
         "code",
         {"[LOCAL PACK] ACTIVE_PACK_ID= code"}},
        {"unknown env id",
         "sales",
         std::nullopt,
         "general",
         {"[PACK WARNING] Invalid pack 'sales', defaulting to 'general'", "[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"spaces only win over the file",
         "   ",
         R"({"active_pack_id": "code"})",
         "general",
         {"[PACK WARNING] Invalid pack '', defaulting to 'general'", "[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"empty env falls to the file",
         "",
         R"({"active_pack_id": "code"})",
         "code",
         {"[LOCAL PACK] ACTIVE_PACK_ID= code"}},
        {"unset env falls to the file",
         std::nullopt,
         R"({"active_pack_id": " Fitness\n", "x": 1})",
         "fitness",
         {"[LOCAL PACK] ACTIVE_PACK_ID= fitness"}},
        {"env beats the file",
         "fitness",
         R"({"active_pack_id": "code"})",
         "fitness",
         {"[LOCAL PACK] ACTIVE_PACK_ID= fitness"}},
        {"broken file still read with env set",
         "fitness",
         "not json",
         "fitness",
         {read_failure, "[LOCAL PACK] ACTIVE_PACK_ID= fitness"}},
        {"empty saved id", "", R"({"active_pack_id": ""})", "general", {"[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"no key in the file",
         std::nullopt,
         R"({"other": "code"})",
         "general",
         {"[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"null saved id",
         std::nullopt,
         R"({"active_pack_id": null})",
         "general",
         {"[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"file not JSON", "", "{oops", "general", {read_failure, "[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"file not an object",
         std::nullopt,
         R"(["code"])",
         "general",
         {read_failure, "[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"saved id not text",
         std::nullopt,
         R"({"active_pack_id": 5})",
         "general",
         {read_failure, "[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"unknown saved id",
         std::nullopt,
         R"({"active_pack_id": "Sales"})",
         "general",
         {"[PACK WARNING] Invalid pack 'sales', defaulting to 'general'", "[LOCAL PACK] ACTIVE_PACK_ID= general"}},
        {"no file, no env", std::nullopt, std::nullopt, "general", {"[LOCAL PACK] ACTIVE_PACK_ID= general"}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the previous row; otherwise a row without config_text would read its
        // neighbour's choice.
        fs::remove_all(home() / ".config");
        if (c.config_text) {
            write_file(config_file(), *c.config_text);
        }
        if (c.env_pack) {
            env_.set("IRVO_LOCAL_PACK", *c.env_pack);
        } else {
            env_.unset("IRVO_LOCAL_PACK");
        }
        std::vector<std::string> lines;
        const Settings resolved = load(lines);
        EXPECT_EQ(resolved.ACTIVE_PACK_ID, c.expected_pack);
        EXPECT_EQ(resolved.ACTIVE_PACK.id, c.expected_pack);
        const std::vector<std::string> head = pack_lines(lines);
        // Fatal on a mismatch, because the loop indexes expected_lines by the position in head.
        ASSERT_EQ(head.size(), c.expected_lines.size()) << ::testing::PrintToString(head);
        for (std::size_t i = 0; i < head.size(); ++i) {
            const std::string& want = c.expected_lines[i];
            // Entries must not be empty, since back() is called on each. For the read failure the
            // part before the star is 30 characters long, so the printed line must start with it
            // and be longer than 30: the reason may vary but has to be there.
            if (want.back() == '*') {
                EXPECT_EQ(head[i].rfind(want.substr(0, want.size() - 1), 0), 0u) << head[i];
                EXPECT_GT(head[i].size(), want.size() - 1) << "the failure's text is missing";
            } else {
                EXPECT_EQ(head[i], want);
            }
        }
    }
}

TEST_F(StartupConfig, UnreadableConfigFolderCountsAsNoChoice) {
    // The path exists but cannot be read as a file, so this takes the failure path with its
    // printed line, not the silent one for a missing file.
    fs::create_directories(config_file());  // a folder where the file should be
    std::vector<std::string> lines;
    const Settings resolved = load(lines);
    EXPECT_EQ(resolved.ACTIVE_PACK_ID, "general");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("[PACK] Could not read config: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "[LOCAL PACK] ACTIVE_PACK_ID= general");
}

TEST_F(StartupConfig, CloudBaseUrlLosesTrailingSlashesAndKeepsAnEmptyValue) {
    struct UrlCase {
        std::optional<std::string> env;
        std::string expected;
    };
    // Only slashes at the end go, so "/base/" keeps its path as "/base". Both "///" and "" end up
    // empty and stay empty: a variable that is set, even to nothing, does not bring back the
    // built-in address.
    const std::vector<UrlCase> cases = {
        {"https://cloud.example.test//", "https://cloud.example.test"},
        {"http://127.0.0.1:9000/", "http://127.0.0.1:9000"},
        {"http://127.0.0.1:9000/base/", "http://127.0.0.1:9000/base"},
        {"///", ""},
        {"", ""},
    };
    for (const UrlCase& c : cases) {
        // Every row of the table sets env, so it can be dereferenced here; the unset case follows
        // the loop.
        env_.set("IRVO_CLOUD_BASE_URL", *c.env);
        std::vector<std::string> lines;
        EXPECT_EQ(load(lines).CLOUD_BASE_URL, c.expected) << *c.env;
    }
    env_.unset("IRVO_CLOUD_BASE_URL");
    std::vector<std::string> lines;
    const std::string fallback = load(lines).CLOUD_BASE_URL;
    EXPECT_EQ(fallback.rfind("https://", 0), 0u) << fallback;
    EXPECT_NE(fallback.back(), '/');
    EXPECT_EQ(fallback.find('/', std::string("https://").size()), std::string::npos) << "an origin has no path";
}

TEST_F(StartupConfig, DefaultFoldersAreResolvedCreatedAndPrinted) {
    std::vector<std::string> lines;
    const Settings resolved = load(lines);
    // The settings hold the base folder with links resolved, so the expected path is made
    // canonical as well; a temporary folder reached through a link would otherwise compare
    // unequal.
    const fs::path base = fs::canonical(base_.path());
    EXPECT_EQ(resolved.BASE_DIR, base);
    EXPECT_EQ(resolved.TEMPLATES_DIR, base / "templates");
    EXPECT_EQ(resolved.IRVO_DATA_DIR, app_support());
    EXPECT_EQ(resolved.IRVO_USER_DATA, app_support());
    EXPECT_EQ(resolved.GENERATED_DOCS_DIR, app_support() / "generated_docs");
    EXPECT_EQ(resolved.PROJECTS_ROOT, app_support() / "projects");
    EXPECT_EQ(resolved.UPLOADS_DIR, app_support() / "uploads");
    EXPECT_EQ(resolved.PICTURES_DIR, home() / "Pictures" / "Irvo");
    for (const fs::path& folder :
         {resolved.GENERATED_DOCS_DIR, resolved.PROJECTS_ROOT, resolved.UPLOADS_DIR, resolved.PICTURES_DIR}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
    EXPECT_FALSE(fs::exists(resolved.TEMPLATES_DIR)) << "the templates folder is only resolved";
    const std::vector<std::string> expected = {
        "[LOCAL PACK] ACTIVE_PACK_ID= general",
        "[TEMPLATES_DIR] " + (base / "templates").string(),
        "[GENERATED_DOCS_DIR] " + (app_support() / "generated_docs").string(),
    };
    // Comparing the whole list also shows that the projects, uploads and pictures folders are made
    // without a printed line.
    EXPECT_EQ(lines, expected);

    // A second load over the existing folders goes on unchanged.
    std::vector<std::string> again;
    EXPECT_EQ(load(again).UPLOADS_DIR, resolved.UPLOADS_DIR);
    EXPECT_EQ(again, expected);
}

TEST_F(StartupConfig, FolderVariablesAreMadeAbsoluteAndLinksResolved) {
    test::TempFolder work;
    // Relative values are taken from the working directory, not from the base folder. That
    // directory belongs to the whole process, so it is remembered here and put back whether or not
    // the load throws; later tests would otherwise run inside a folder that is removed with work.
    const fs::path previous = fs::current_path();
    fs::current_path(work.path());
    // The trailing slash matters: as paths, "out/docs/" and "out/docs" are unequal, so the check
    // below passes only if the slash is dropped.
    env_.set("IRVO_GENERATED_DIR", "out/docs/");
    fs::create_directories(work.path() / "real_templates");
    fs::create_directory_symlink(work.path() / "real_templates", work.path() / "linked");
    env_.set("IRVO_TEMPLATES_DIR", "linked");
    std::vector<std::string> lines;
    Settings resolved;
    try {
        resolved = load(lines);
    } catch (...) {
        fs::current_path(previous);
        throw;
    }
    fs::current_path(previous);
    EXPECT_EQ(resolved.GENERATED_DOCS_DIR, work.path() / "out" / "docs");
    EXPECT_TRUE(fs::is_directory(work.path() / "out" / "docs"));
    EXPECT_EQ(resolved.TEMPLATES_DIR, work.path() / "real_templates");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "[TEMPLATES_DIR] " + (work.path() / "real_templates").string());
    EXPECT_EQ(lines[2], "[GENERATED_DOCS_DIR] " + (work.path() / "out" / "docs").string());
    // The default generated-documents folder is not made when the variable moves it.
    EXPECT_FALSE(fs::exists(app_support() / "generated_docs"));
    EXPECT_TRUE(fs::is_directory(app_support() / "uploads"));
}

TEST_F(StartupConfig, PlainFileWhereAFolderBelongsStopsTheLoad) {
    write_file(app_support() / "uploads", "not a folder");
    std::vector<std::string> lines;
    // Unlike a bad pack file, a missing data folder has no fallback, so the error leaves
    // resolve_settings. load() ends its capture and throws it on.
    EXPECT_THROW(load(lines), fs::filesystem_error);
    EXPECT_TRUE(fs::is_directory(app_support() / "projects")) << "made before the uploads folder";
    EXPECT_FALSE(fs::exists(home() / "Pictures" / "Irvo")) << "made after the uploads folder";
}

TEST_F(StartupConfig, ConfigPathOnThisSystemIsUnderDotConfig) {
    EXPECT_EQ(get_pack_config_path(), config_file().string());
    EXPECT_FALSE(fs::exists(home() / ".config")) << "the path lookup touches no file";
}

TEST_F(StartupConfig, SavingWritesTheExactObjectAndLeavesTheRunningPackAlone) {
    env_.set("IRVO_LOCAL_PACK", "legal");
    std::vector<std::string> lines;
    // Makes legal the running pack, which settings() then reports. The save below must change the
    // file only.
    install_settings(load(lines));

    testing::internal::CaptureStdout();
    write_pack_to_config("code");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[PACK] Saved pack config: code\n");
    const std::string saved = read_file(config_file());
    EXPECT_EQ(saved, R"({"active_pack_id": "code"})");
    // 26 bytes are exactly the object, so there is no line break at the end.
    EXPECT_EQ(saved.size(), 26u);
    EXPECT_EQ(settings().ACTIVE_PACK_ID, "legal");

    testing::internal::CaptureStdout();
    EXPECT_EQ(read_pack_from_config(), std::optional<std::string>("code"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A later save replaces the whole file.
    testing::internal::CaptureStdout();
    write_pack_to_config("commercial_realtor");
    // The text is not needed, but the call is: it ends the capture begun above.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(config_file()), R"({"active_pack_id": "commercial_realtor"})");
}

TEST_F(StartupConfig, ConcurrentSavesLeaveOneWholeChoice) {
    // Texts of different lengths: an interleaved rewrite would leave the longer one's tail behind.
    const std::vector<std::string> packs = {"commercial_realtor", "code"};
    // Whether threads collide is a matter of timing, so the race is repeated 30 times.
    for (int round = 0; round < 30; ++round) {
        std::vector<std::string> failures;
        // One capture surrounds all the threads, because standard output is shared by the process
        // and captures cannot overlap.
        const std::vector<std::string> lines = test::printed_lines([&] {
            failures = test::run_together(8, [&packs](int t) {
                for (int i = 0; i < 10; ++i) {
                    // Neighbouring threads write different texts at the same step: at i = 0,
                    // thread 0 saves the long id and thread 1 the short one. The two files are 40
                    // and 26 bytes, so a short text written over a long one without replacing it
                    // would leave 14 stray bytes.
                    write_pack_to_config(packs[(t + i) % 2]);
                }
            });
        });
        // One empty text per thread means that none of the eight failed. Eight threads with ten
        // saves each print 80 lines, so no save was skipped or reported twice.
        ASSERT_EQ(failures, std::vector<std::string>(8));
        ASSERT_EQ(lines.size(), 80u);
        const std::string saved = read_file(config_file());
        ASSERT_TRUE(saved == R"({"active_pack_id": "commercial_realtor"})" || saved == R"({"active_pack_id": "code"})")
            << "round " << round << ": " << saved;
    }
}

TEST_F(StartupConfig, SaveFailureIsPrintedNotThrown) {
    // A plain file named Irvo stands where the folder of the config file has to be, so the save
    // cannot even begin.
    write_file(home() / ".config" / "Irvo", "a file where the folder belongs");
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(write_pack_to_config("code"));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("[PACK] Could not write config: ", 0), 0u) << printed;
    EXPECT_EQ(printed.find("Saved"), std::string::npos);
}

TEST_F(StartupConfig, SaveThatFailsHalfwayKeepsTheEarlierChoice) {
    ASSERT_TRUE(write_pack_to_config("legal"));
    // Files of this process may grow to 10 bytes only: the new text cannot be written whole.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the code under test can handle.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Starts as true, so the check below passes only if the call itself reported failure.
    bool saved = true;
    // (The failure line is cut by the same limit: SaveFailureIsPrintedNotThrown checks it.)
    test::printed_lines([&] { saved = write_pack_to_config("commercial_realtor"); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Limit and handler are both restored before the checks, so that a failing check can still
    // write its message in full when output goes to a file.
    std::signal(SIGXFSZ, previous_handler);

    EXPECT_FALSE(saved);
    // The old text survives whole, so the file must not be emptied or overwritten before the new
    // text has been written completely.
    EXPECT_EQ(read_file(config_file()), R"({"active_pack_id": "legal"})");
    // Counts the entries of the config folder: the saved file has to be the only one.
    EXPECT_EQ(std::distance(fs::directory_iterator(config_file().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(StartupConfig, MissingFileReadsAsNothingSilently) {
    testing::internal::CaptureStdout();
    // A missing file is the normal state before the first choice, so it gives no value and prints
    // nothing, unlike a file that exists but cannot be read.
    EXPECT_EQ(read_pack_from_config(), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LibraryFolder, IsTheFolderOfTheCodeThatHoldsTheBackEnd) {
    // Linked statically, the back end lives in this test program.
    EXPECT_EQ(library_folder(), fs::canonical("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace irvo::core
