#pragma once

// The workspace commands of the code-pack chat, each answered without the model by one message
// and the end of the turn. Not part of the area's interface.

#include <cstdint>
#include <string>

#include "tarvel/turn/code_pack.h"

namespace irvo::turn {

// Most lines a show-lines or find-file command shows, and how many without a count.
inline constexpr std::int64_t kShowLinesMax = 500;
inline constexpr std::int64_t kFindFileLines = 200;

// INDEX WORKSPACE: rebuilds the workspace's file index and reports its figures.
void answer_index_workspace(TurnState& turn, std::int64_t workspace_id);

// APPLY V2: applies the PATCH_V2 text that follows the command's first line.
void answer_apply_v2(TurnState& turn, std::int64_t workspace_id);

// APPLY PATCH: applies the workspace's newest stored unified diff. A failure to run passes on.
void answer_apply_patch(TurnState& turn, std::int64_t workspace_id);

// Show lines / find file: the first `n_lines` lines of the one indexed file whose path contains
// `needle`, or the list of candidates, or that none matched.
void answer_show_file(TurnState& turn, std::int64_t workspace_id, const std::string& needle, std::int64_t n_lines);

}  // namespace irvo::turn
