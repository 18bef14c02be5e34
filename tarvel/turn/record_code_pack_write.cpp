/*
 * Follows up a file write in the code pack: it brings the workspace's file structure, snippet,
 * summary and history up to date, then sends the user a randomly worded confirmation. Each update
 * has its own guarded call and failure text. The check for a deleted conversation comes after the
 * updates and before the confirmation.
 */
#include <array>
#include <random>
#include <string_view>

#include "tarvel/turn/code_pack_rounds.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/log.h"

namespace irvo::turn {
namespace {

// Each phrase must contain {path}: confirmation does not test the search result, and replace
// throws when the mark is missing. The size is part of the type, so change it with the list; too
// few entries would leave empty phrases at the end.
constexpr std::array<std::string_view, 30> kWritePhrases = {
    "Saved `{path}` - locked and loaded!",
    "`{path}` written - let's gooo!",
    "Boom. `{path}` is in.",
    "`{path}` \u2713 done.",
    "`{path}` saved - nice.",
    "`{path}` committed to disk.",
    "Nailed it. `{path}` written.",
    "`{path}` dropped.",
    "`{path}` - done deal.",
    "Got it. `{path}` saved.",
    "`{path}` locked in.",
    "There it is. `{path}` written.",
    "`{path}` - in the bag.",
    "Wrote `{path}` - moving on.",
    "`{path}` saved. Next!",
    "`{path}` - check.",
    "Bam. `{path}` done.",
    "`{path}` handled.",
    "`{path}` is live.",
    "Dropped `{path}` - clean.",
    "`{path}` - shipped it.",
    "`{path}` written. Easy money.",
    "And `{path}` is in.",
    "`{path}` - sorted.",
    "`{path}` saved. Onward!",
    "Created `{path}` - looks good.",
    "`{path}` written - solid.",
    "`{path}` - that's a wrap.",
    "Saved `{path}`. Crushed it.",
    "`{path}` done. What's next?",
};

// Some entries are two code points, where U+FE0F asks for the coloured emoji form.
constexpr std::array<std::string_view, 16> kWriteEmojis = {
    "\U0001F4BE", "\u2728",       "\U0001F525", "\U0001F4DD",       "\u2705",     "\U0001F4AA",
    "\U0001F3AF", "\u26A1",       "\U0001F680", "\U0001F44A",       "\U0001F64C", "\U0001F4A5",
    "\U0001F389", "\u2714\uFE0F", "\U0001F4E6", "\U0001F6E0\uFE0F",
};

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& table) {
    // One generator per thread, seeded on first use, so concurrent turns need no lock. The
    // distribution includes both bounds, hence N - 1.
    thread_local std::mt19937 random{std::random_device{}()};
    return table[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

std::string confirmation(const std::string& path) {
    std::string line(pick(kWritePhrases));
    const std::size_t at = line.find("{path}");
    // 6 is the length of {path}. With a.py, "`{path}` handled." becomes "`a.py` handled."
    line.replace(at, 6, path);
    return std::string(pick(kWriteEmojis)) + " " + line + "\n";
}

}  // namespace

void record_code_pack_write(TurnState& turn, CodePackTurn& code, const Json& tool_result) {
    const std::string path = tool_result.contains("path") ? py_str(tool_result.at("path")) : "file";
    log_line("[CODE PACK] SUCCESS - wrote " + path);

    guarded("[CODE PACK] file_structure update failed: ", [&] {
        const Json outcome = wsmemory::add_to_file_structure(code.workspace_id, path);
        // A refusal comes back as a record, not an exception, so it is thrown here to reach the
        // same failure handling as the other updates.
        if (!json_truthy(json_value_or(outcome, "ok", false))) {
            throw std::runtime_error(py_str(json_value_or(outcome, "error", "Unknown error")));
        }
        if (outcome.value("added", false)) log_line("[CODE PACK] Updated file_structure: added " + path);
    });
    guarded("[CODE PACK] Snippet update failed: ",
            [&] { wsmemory::update_workspace_snippet(code.workspace_id, turn.local_api_key); });
    guarded("[CODE PACK] Workspace summary update failed: ", [&] {
        wsmemory::update_workspace_summary(turn.ctx.user_id, WorkspaceId{code.workspace_id}, turn.local_api_key);
    });
    guarded("[CODE PACK] Workspace history update failed: ",
            [&] { wsmemory::update_workspace_history(code.workspace_id, code.messages, turn.local_api_key); });
    // The updates' cloud requests are refused once the conversation is deleted (each update then
    // tells its failure); the turn ends there, refused. The file and its place in the file
    // structure are the workspace's and stay.
    stop_if_conversation_gone(turn.ctx);

    turn.emit("message", Json{{"delta", confirmation(path)}});
}

}  // namespace irvo::turn
