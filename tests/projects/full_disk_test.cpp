#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/projects/project_app.h"
#include "tests/support/eventually.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until_serving.h"

namespace irvo::projects::test {
namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

constexpr const char* kSmallDisk = "256k";  // each small file system's size

std::string times(const std::string& piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// The embrix program of this build in a mount namespace of its own (an unprivileged user
// namespace), where its temporary folder and its projects folder are small file systems that
// fill up. What it wrote there is seen through /proc/<pid>/root.
class SmallDiskEmbrix {
public:
    SmallDiskEmbrix() : port_(irvo::test::free_port()) {
        fs::create_directories(tmp());
        fs::create_directories(projects());
    }

    // Whether this machine lets an ordinary program mount a small file system of its own.
    bool possible() const { return irvo::test::small_disks_possible(home_.path()); }

    ::testing::AssertionResult start() {
        // The database over TCP: its socket folder is not the namespace's to enter.
        Env env = {{"HOME", home_.path().string()},
                   {"TMPDIR", tmp().string()},
                   {"IRVO_PORT", std::to_string(port_)},
                   {"IRVO_LOCAL_PACK", "general"},
                   {"IRVO_CLOUD_BASE_URL", irvo::test::unserved_base_url()},
                   {"IRVO_CORS_ORIGINS", std::nullopt},
                   {"IRVO_GENERATED_DIR", std::nullopt},
                   {"IRVO_TEMPLATES_DIR", std::nullopt}};
        for (auto& setting : irvo::test::small_disk_database_env()) env.push_back(std::move(setting));
        program_ = std::make_unique<irvo::test::RunningProgram>(
            irvo::test::small_disk_script(home_.path() / "small-disk-embrix.sh", fs::path(IRVO_BINARY_DIR) / "embrix",
                                          {tmp(), projects()}, kSmallDisk),
            env, home_.path() / "embrix.log");
        return irvo::test::wait_until_serving(*program_, port_);
    }

    int port() const { return port_; }
    fs::path tmp() const { return home_.path() / "tmp"; }
    fs::path projects() const { return home_.path() / "Library" / "Application Support" / "Irvo" / "projects"; }
    // `path` as the program sees it.
    fs::path seen(const fs::path& path) const { return irvo::test::seen_by(program_->pid(), path); }
    // The entries under `folder` as the program sees them (see entries_under; the paths are
    // taken apart by their text, since resolving /proc/<pid>/root leads to this namespace's view).
    std::set<std::string> entries_seen(const fs::path& folder) const {
        std::set<std::string> found;
        const fs::path root = seen(folder);
        if (!fs::exists(root)) return found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            found.insert(entry.path().lexically_relative(root).string());
        }
        return found;
    }

private:
    irvo::test::TestDatabase database_;
    irvo::test::TempFolder home_;
    int port_;
    std::unique_ptr<irvo::test::RunningProgram> program_;
};

// A full disk is answered with what happened and leaves no part of the upload behind: the
// request's own temporary file, a media copy, an index row. A document whose bytes are stored but
// whose knowledge copy does not fit answers 200 and shows its ingestion as failed, to be tried
// again; the earlier version's copy is gone, not left as if it were the new one.
TEST(FullDisk, UploadsToAFullDiskAreToldSoAndLeaveNoPartialFile) {
    SmallDiskEmbrix server;
    if (!server.possible()) {
        GTEST_SKIP() << "no mount namespace with a small file system on this machine";
    }
    ASSERT_TRUE(server.start());
    const int port = server.port();
    ASSERT_EQ(http_test::call(port, "POST", "/api/projects", R"({"name": "Full"})").status, 200);
    const auto listed = [&] { return http_test::call(port, "GET", "/api/projects/1/files").json().at("files"); };
    const std::string full = R"({"detail":"no space left on the disk"})";

    // The request's temporary file does not fit.
    Reply reply = post_file(port, "/api/projects/1/files", "big.txt", std::string(512 * 1024, 'a'));
    EXPECT_EQ(reply.status, 507);
    EXPECT_EQ(reply.body, full);
    EXPECT_EQ(server.entries_seen(server.tmp()), std::set<std::string>{});
    EXPECT_EQ(listed().size(), 0U);

    // The projects folder fills up: an audio file's media copy does not fit.
    const fs::path project = server.projects() / "1";
    write_file(server.seen(server.projects() / "filler"), std::string(200 * 1024, 'f'));
    reply = post_file(port, "/api/projects/1/files", "clip.mp3", std::string(100 * 1024, 'm'));
    EXPECT_EQ(reply.status, 507);
    EXPECT_EQ(reply.body, full);
    EXPECT_EQ(server.entries_seen(project / "media"), std::set<std::string>{});
    EXPECT_EQ(listed().size(), 0U);

    // A small document fits; its larger version's knowledge copy does not.
    reply = post_file(port, "/api/projects/1/files", "notes.txt", times("alpha notes\n", 600));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(server.entries_seen(project / "index"), std::set<std::string>{"notes.txt"});
    // (Its ingestion fails for want of the cloud; that record is made before the next upload.)
    ASSERT_TRUE(irvo::test::eventually([&] { return listed().at(0).at("metadata").contains("ingestion"); }));
    const std::string text = times("beta notes\n", 9000);
    reply = post_file(port, "/api/projects/1/files", "notes.txt", text);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json files = listed();
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(files.at(0).at("size_bytes"), text.size());
    const Json ingestion = files.at(0).at("metadata").at("ingestion");
    EXPECT_EQ(ingestion.at("status"), "retrying");
    EXPECT_EQ(ingestion.at("attempts"), 1);
    EXPECT_NE(ingestion.at("error").get<std::string>().find("No space left on device"), std::string::npos) << ingestion;
    EXPECT_EQ(server.entries_seen(project / "index"), std::set<std::string>{});
    EXPECT_EQ(server.entries_seen(server.tmp()), std::set<std::string>{});
}

}  // namespace
}  // namespace irvo::projects::test
