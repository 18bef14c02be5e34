/*
 * Answers workspace commands typed as a chat message without running the tool rounds. The fixed
 * phrases are tried first and the two file patterns after them. True means that an answer function
 * has taken the message, false that it is no command and nothing was done.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "tarvel/turn/code_pack.h"
#include "tarvel/turn/codepack_commands.h"
#include "common/regex/regex.h"
#include "common/text/case_mapping.h"
#include "common/text/parse_int.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The name and line count of a show-lines or find-file command; nothing for another message.
struct FileCommand {
    std::string name;
    std::int64_t n_lines = kFindFileLines;
};

std::optional<FileCommand> file_command(const std::string& command) {
    static const Regex kShowLines(R"re((?i)\bshow\s+first\s+(\d+)\s+lines?\s+of\s+"?([A-Za-z0-9_\-./\\]+)"?)re");
    // "open main.cpp" matches, "open the door" does not, because the name must end in a dot and
    // one to eight letters or digits. The name is group 2, as the verb takes group 1.
    static const Regex kFindFile(R"re((?i)\b(find\s+file|open)\b\s+"?([A-Za-z0-9_\-./\\]+\.[A-Za-z0-9]{1,8})"?)re");
    if (const std::optional<Match> show = kShowLines.search(command)) {
        // A count too large for a number is above the most there is to show anyway.
        const std::int64_t asked = try_parse_int(show->str(1)).value_or(kShowLinesMax);
        // Keeps the count between 1 and kShowLinesMax, so a request for 0 lines shows one.
        return FileCommand{show->str(2), std::clamp<std::int64_t>(asked, 1, kShowLinesMax)};
    }
    if (const std::optional<Match> find = kFindFile.search(command)) {
        return FileCommand{find->str(2), kFindFileLines};
    }
    return std::nullopt;
}

std::string replace_backslashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

}  // namespace

bool run_codepack_command(TurnState& turn, const CodePackTurn& code) {
    const std::string command = trim(turn.ctx.message_text);
    const std::string upper = to_upper(command);
    // The index command must be the whole message, while the apply commands need only begin it:
    // "apply v2 now" counts. The file patterns get the text in its original case, so that the file
    // name keeps its spelling.
    if (upper == "INDEX WORKSPACE") {
        answer_index_workspace(turn, code.workspace_id);
    } else if (upper.starts_with("APPLY V2")) {
        answer_apply_v2(turn, code.workspace_id);
    } else if (upper.starts_with("APPLY PATCH")) {
        answer_apply_patch(turn, code.workspace_id);
    } else if (const std::optional<FileCommand> file = file_command(command)) {
        answer_show_file(turn, code.workspace_id, trim(replace_backslashes(file->name)), file->n_lines);
    } else {
        return false;
    }
    return true;
}

}  // namespace irvo::turn
