#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/process/process.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kCommon = fs::path(IRVO_SOURCE_DIR) / "scripts" / "common.sh";

struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

ProcessResult run_common(const std::string& script, std::vector<std::string> args) {
    ProcessSpec spec;
    spec.argv = {"bash", "-c", "source \"$0\"; " + script, kCommon.string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.timeout = 120s;
    return run_process(spec);
}

// Run as root, the scripts hand the database server's folders and log to the "postgres" account.
// That account owns the folders that hold them, so a symbolic link it placed there must not make
// root hand over, or open up, the file or folder the link points to.
class PgOwnerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const passwd* account = ::getpwnam("postgres");
        if (::geteuid() != 0 || account == nullptr) {
            GTEST_SKIP() << "needs root and a postgres account";
        }
        postgres_uid_ = account->pw_uid;
        owned_ = temp_.path() / "owned";
        fs::create_directories(owned_);
        ASSERT_EQ(::chown(owned_.c_str(), postgres_uid_, static_cast<gid_t>(-1)), 0);
        protected_file_ = temp_.path() / "root-file";
        std::ofstream(protected_file_) << "root's\n";
        fs::permissions(protected_file_, fs::perms::owner_read | fs::perms::owner_write);
        protected_dir_ = temp_.path() / "root-dir";
        fs::create_directories(protected_dir_);
        fs::permissions(protected_dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                            fs::perms::others_read | fs::perms::others_exec);
    }

    void expect_untouched() {
        const struct stat file = stat_of(protected_file_);
        EXPECT_EQ(file.st_uid, 0u);
        EXPECT_EQ(file.st_mode & 07777, 0600u);
        const struct stat dir = stat_of(protected_dir_);
        EXPECT_EQ(dir.st_uid, 0u);
        EXPECT_EQ(dir.st_mode & 07777, 0755u);
    }

    irvo::test::TempFolder temp_;
    uid_t postgres_uid_ = 0;
    fs::path owned_, protected_file_, protected_dir_;
};

TEST_F(PgOwnerFiles, StartingTheServerDoesNotHandOverTheFileItsLogLinksTo) {
    const fs::path log = owned_ / "server.log";
    fs::create_symlink(protected_file_, log);
    // No cluster in the data folder: the start fails after the log is prepared.
    run_common("irvo_pg_start \"$1\" \"$2\" 1 \"$3\" || true",
               {(owned_ / "no-data").string(), (owned_ / "sockets").string(), log.string()});
    expect_untouched();
}

TEST_F(PgOwnerFiles, CreatingAClusterDoesNotHandOverWhatItsSocketFolderLinksTo) {
    const fs::path data = owned_ / "data";
    fs::create_directories(data);
    std::ofstream(data / "PG_VERSION") << "15\n";  // a non-empty data folder: initdb refuses it
    const fs::path sockets = owned_ / "sockets";
    fs::create_directory_symlink(protected_dir_, sockets);
    run_common("irvo_pg_initdb \"$1\" \"$2\" || true", {data.string(), sockets.string()});
    expect_untouched();
}

}  // namespace
}  // namespace irvo
