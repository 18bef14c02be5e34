/*
 * Shows the opening lines of a workspace file found by part of its path. An empty index is filled
 * first, then the index is searched; only a single match leads to a read, while none or several
 * are answered with a message. Each of these outcomes sends one final message and ends there.
 */
#include <exception>
#include <vector>

#include "tarvel/storage/storage.h"
#include "tarvel/turn/codepack_commands.h"
#include "tarvel/workspaces/workspaces.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/text/case_mapping.h"

namespace irvo::turn {
namespace {

constexpr int kShownPaths = 25;

// The first kShownPaths indexed paths, in path order, whose lower-cased form contains the lower-cased
// needle (a "%" or "_" in it keeps its pattern meaning).
std::vector<std::string> matching_paths(std::int64_t workspace_id, const std::string& needle) {
    storage::DbScope scope = storage::db();
    // Both sides are lower-cased, so the needle "Main" becomes "%main%" and finds "src/Main.cpp".
    // Staged rows are left out.
    const pqxx::result rows = scope.exec(
        "SELECT path\n"
        "FROM workspace_file_index\n"
        "WHERE workspace_id = $1 AND NOT staged\n"
        "AND LOWER(path) LIKE $2\n"
        "ORDER BY path\n"
        "LIMIT " +
            std::to_string(kShownPaths),
        workspace_id, "%" + to_lower(needle) + "%");
    std::vector<std::string> paths;
    for (const pqxx::row& row : rows) {
        if (!row[0].is_null() && !row[0].as<std::string>().empty()) paths.push_back(row[0].as<std::string>());
    }
    return paths;
}

}  // namespace

void answer_show_file(TurnState& turn, std::int64_t workspace_id, const std::string& needle, std::int64_t n_lines) {
    // Searching an unindexed workspace would report each file as not found, so the index is built
    // first.
    if (indexed_file_count(workspace_id) <= 0) {
        try {
            workspaces::index_code_workspace(workspace_id);
        } catch (const std::exception& failure) {
            send_final_message(turn, "Index failed: " + error_text(failure) + "\n");
            return;
        }
    }

    const std::vector<std::string> paths = matching_paths(workspace_id, needle);
    if (paths.empty()) {
        send_final_message(turn, "File not found: \"" + needle + "\"\n");
        return;
    }
    // A needle equal to one full path can still match more: "a.cpp" also finds "data.cpp", and
    // both are listed. The list stops at kShownPaths.
    if (paths.size() > 1) {
        std::string answer = "Multiple matches found. Which one do you want?\n\n";
        for (const std::string& path : paths) answer += "- " + path + "\n";
        send_final_message(turn, answer);
        return;
    }
    const Json result = workspaces::read_code_workspace_file(
        workspace_id,
        Json{{"workspace_id", workspace_id}, {"path", paths[0]}, {"start_line", 1}, {"end_line", n_lines}});
    // The heading gives the range asked for: with n_lines 40 it ends in ":1–40", however long the
    // file is.
    send_final_message(turn, paths[0] + ":1\u2013" + std::to_string(n_lines) + "\n" + json_text(result, "text"));
}

}  // namespace irvo::turn
