#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "tests/projects/entries_under.h"
#include "tests/support/run_together.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using LinkRace = WorkspaceTest;

// A folder of the workspace is swapped with a link to a folder outside it, and a file with a link
// to a file outside, over and over, while reads, writes and deletes of those paths run. Every
// answer is what the workspace holds or a refusal of the client's request (4xx): never a server
// error, never the outside text, and nothing outside is written or removed.
TEST_F(LinkRace, AFolderSwappedForALinkWhileInUseIsRefusedNeverFollowed) {
    write_file(root() / "d" / "f.txt", "inside\n");
    write_file(root() / "d" / "gone.txt", "inside\n");
    write_file(outside() / "f.txt", "outside\n");
    write_file(outside() / "gone.txt", "outside\n");
    fs::create_directory_symlink(outside(), root() / "swap");
    write_file(root() / "g.txt", "inside\n");
    fs::create_symlink(outside() / "f.txt", root() / "gswap");
    const std::set<std::string> outside_before = projects::test::entries_under(outside());
    const std::int64_t id = ws();

    std::atomic<bool> done = false;
    std::atomic<long> swaps = 0;
    std::thread swapper([&] {
        // Bounded by the requests below, which end whatever the swaps do.
        while (!done) {
            for (const auto& [name, other] : {std::pair{"d", "swap"}, std::pair{"g.txt", "gswap"}}) {
                if (::renameat2(AT_FDCWD, (root() / name).c_str(), AT_FDCWD, (root() / other).c_str(),
                                RENAME_EXCHANGE) != 0) {
                    ADD_FAILURE() << "cannot swap " << name << ": " << errno;
                    return;
                }
            }
            ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });

    constexpr int kThreads = 4;
    constexpr int kRounds = 19;  // 76 requests of each kind, 304 in all
    std::mutex answers_lock;     // guards answers
    // (operation, status, answered text or detail) -> how many times
    std::map<std::tuple<std::string, int, std::string>, int> answers;
    const std::vector<std::string> failures = irvo::test::run_together(kThreads, [&](int) {
        const std::vector<std::pair<std::string, std::function<Json()>>> operations = {
            {"read",
             [&] {
                 return read_code_workspace_file(id, {{"path", "d/f.txt"}});
             }},
            {"write below",
             [&] {
                 return write_code_workspace_file(id, {{"path", "d/new/w.txt"}, {"content", "w"}});
             }},
            {"delete",
             [&] {
                 return delete_code_workspace_file(id, {{"path", "d/gone.txt"}});
             }},
            {"read file",
             [&] {
                 return read_code_workspace_file(id, {{"path", "g.txt"}});
             }},
        };
        for (int round = 0; round < kRounds; ++round) {
            for (const auto& [name, operation] : operations) {
                std::tuple<std::string, int, std::string> answer;
                try {
                    const Json result = operation();
                    answer = {name, 200, result.contains("text") ? result["text"].dump() : result.value("error", "")};
                } catch (const HttpError& error) {
                    answer = {name, error.status(), error.detail().dump()};
                } catch (const std::exception& error) {
                    answer = {name, 500, error.what()};
                }
                const std::lock_guard guard(answers_lock);
                ++answers[answer];
            }
        }
    });
    done = true;
    swapper.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");

    for (const auto& [answer, count] : answers) {
        const auto& [operation, status, text] = answer;
        const std::string shown = std::to_string(count) + " x " + operation + " " + std::to_string(status) + " " + text;
        std::cout << shown << "\n";
        EXPECT_LT(status, 500) << shown;
        EXPECT_EQ(text.find("outside"), std::string::npos) << shown;
        EXPECT_EQ(text.find("Delete failed"), std::string::npos) << shown;
    }
    // What the outside folder holds is as it was: no file written there, none removed or changed.
    EXPECT_EQ(projects::test::entries_under(outside()), outside_before);
    EXPECT_EQ(read_file(outside() / "f.txt"), "outside\n");
    EXPECT_EQ(read_file(outside() / "gone.txt"), "outside\n");
    EXPECT_GT(swaps.load(), 0);
}

}  // namespace
}  // namespace irvo::workspaces::test
