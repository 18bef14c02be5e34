#pragma once

// The code pack's turn run in process: a code-pack database with the local user and a workspace
// registered on a fresh temporary folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/turn/code_pack.h"
#include "tests/turn/turn_fixture.h"
#include "tests/support/event_chunks.h"
#include "tests/support/printed_lines.h"
#include "common/db/db_scope.h"

namespace irvo::turn::test {

using irvo::storage::test::run;

class CodePackTest : public TurnTest {
protected:
    void SetUp() override {
        TurnTest::SetUp();
        use_pack("code");
        irvo::test::printed_lines(storage::init_db);
    }

    std::filesystem::path root() const { return workspace_folder_.path(); }

    // Registers a workspace on `root_path` (the fixture's folder when empty); its id. No index rows.
    std::int64_t add_workspace(const std::string& root_path = "") {
        return run("INSERT INTO workspaces (user_id, title, root_path) VALUES ($1, 'ws', $2) RETURNING id", user_id_,
                   root_path.empty() ? root().string() : root_path)[0][0]
            .as<std::int64_t>();
    }

    // Runs `step` on a turn state of `context`; the chunks it sent and the lines it printed.
    template <typename Step>
    std::vector<std::string> on_turn(const TurnContext& context, Step&& step,
                                     std::vector<std::string>* lines = nullptr) {
        Chunks out;
        TurnState turn(context, out);
        const std::vector<std::string> printed = irvo::test::printed_lines([&] { step(turn); });
        if (lines != nullptr) *lines = printed;
        return out.chunks;
    }

    irvo::test::TempFolder workspace_folder_;
};

using irvo::test::event_chunks;

using irvo::test::has_line;

}  // namespace irvo::turn::test
