// Workspace writes on a full disk, through the running server: the workspace's folder is a small
// file system of the server's own that fills up.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/chat/embrix_chat_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/small_disk.h"

namespace irvo::workspaces::test {
namespace {

namespace fs = std::filesystem;

// The embrix of the fixture, running the code pack, in a mount namespace of its own (an
// unprivileged user namespace) where the workspace's folder is a small file system.
class FullWorkspaceDisk : public chat::test::EmbrixChat {
protected:
    void SetUp() override {
        EmbrixChat::SetUp();
        fs::create_directories(workspace());
        embrix_program_ = irvo::test::small_disk_script(home_.path() / "small-disk-embrix.sh",
                                                        fs::path(IRVO_BINARY_DIR) / "embrix", {workspace()}, "256k");
    }

    fs::path workspace() const { return home_.path() / "workspace"; }

    // The entries of the workspace's folder as the server sees them.
    std::set<std::string> entries_seen() const {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(irvo::test::seen_by(program_->pid(), workspace()))) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }

    http_test::Reply write(std::int64_t workspace_id, const std::string& path, const std::string& content) {
        return http_test::call(port_, "POST", "/api/code/workspaces/" + std::to_string(workspace_id) + "/write",
                               dumps_compact(Json{{"path", path}, {"content", content}}));
    }
};

// A write that does not fit answers as uploads do, 507 "no space left on the disk", and leaves the
// file as it was (or no file), with no part of the new bytes anywhere in the folder.
TEST_F(FullWorkspaceDisk, AWriteThatDoesNotFitAnswers507AndLeavesTheFileAsItWas) {
    if (!irvo::test::small_disks_possible(logs_.path())) {
        GTEST_SKIP() << "no mount namespace with a small file system on this machine";
    }
    ASSERT_NO_FATAL_FAILURE(start("code", "sk-test", irvo::test::small_disk_database_env()));
    const http_test::Reply created = http_test::call(
        port_, "POST", "/api/code/workspaces", dumps_compact(Json{{"title", "Full"}, {"root_path", workspace()}}));
    ASSERT_EQ(created.status, 200) << created.body;
    const std::int64_t id = created.json().at("workspace").at("id").get<std::int64_t>();

    http_test::Reply reply = write(id, "notes.txt", "first version\n");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string big(400 * 1024, 'x');
    const std::string full = R"({"detail":"no space left on the disk"})";
    for (const std::string name : {"notes.txt", "big.txt"}) {
        reply = write(id, name, big);
        EXPECT_EQ(reply.status, 507) << name;
        EXPECT_EQ(reply.body, full) << name;
        EXPECT_EQ(entries_seen(), std::set<std::string>{"notes.txt"}) << name;
        EXPECT_EQ(irvo::test::read_file(irvo::test::seen_by(program_->pid(), workspace() / "notes.txt")),
                  "first version\n")
            << name;
    }
    // What fits is written.
    reply = write(id, "notes.txt", "second version\n");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(irvo::test::read_file(irvo::test::seen_by(program_->pid(), workspace() / "notes.txt")),
              "second version\n");
}

}  // namespace
}  // namespace irvo::workspaces::test
