/*
 * Turns a tool call of the code pack into the short line shown to the user while the tool runs.
 * The tool name selects the wording and the arguments fill in a path, pattern or command. Tools
 * without a wording of their own yield no value, so the caller can leave the line out.
 */
#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/code_pack_rounds.h"
#include "common/text/code_points.h"

namespace irvo::turn {
namespace {

// The most of a shell command its progress line shows.
constexpr std::size_t kCodePackShownCommandChars = 50;

// The argument under `key` as plain text, `fallback` when the key is missing.
std::string shown(const Json& args, const char* key, const std::string& fallback) {
    // The fallback covers a missing key only; an empty path is shown as empty.
    return args.contains(key) ? py_str(args.at(key)) : fallback;
}

std::string with_value(std::string_view prefix, const std::string& value) {
    return std::string(prefix) + "`" + value + "`...\n";
}

}  // namespace

std::optional<std::string> code_pack_progress_line(const std::string& tool_name, const Json& args) {
    if (tool_name == "read_code_workspace_file") return with_value("\U0001F4D6 Reading ", shown(args, "path", "file"));
    if (tool_name == "find_code_workspace_files") {
        // "pattern" wins over "filename", and empty values are skipped. Patterns that match
        // everything get the scanning line: {"filename": "a.cpp"} shows "Finding `a.cpp`", while
        // no arguments show the scan.
        std::string pattern = "*";
        if (!json_is_empty(args, "pattern")) {
            pattern = py_str(args.at("pattern"));
        } else if (!json_is_empty(args, "filename")) {
            pattern = py_str(args.at("filename"));
        }
        if (pattern == "*" || pattern == "**/*" || pattern == "**" || pattern == ".") {
            return "\U0001F4C2 Scanning workspace...\n";
        }
        return with_value("\U0001F50D Finding ", pattern);
    }
    if (tool_name == "search_code_workspace") {
        // Unlike above, "query" wins by being present, even when it is empty.
        const std::string query = args.contains("query") ? py_str(args.at("query")) : shown(args, "pattern", "");
        return with_value("\U0001F50E Searching for ", query);
    }
    if (tool_name == "get_project_context") return "\U0001F9E0 Loading project context...\n";
    if (tool_name == "write_code_workspace_file") {
        return with_value("\u270D\uFE0F Writing ", shown(args, "path", "file"));
    }
    if (tool_name == "run_shell_command") {
        const std::string command = shown(args, "command", "");
        // The keychain test sees the whole command before it is shortened; a match shows a fixed
        // text in place of the command. Others are cut to 50 code points.
        return with_value("\U0001F5A5\uFE0F Running ", messaging::is_keychain_command(command)
                                                           ? std::string(messaging::kKeychainCommandShown)
                                                           : cp_prefix(command, kCodePackShownCommandChars));
    }
    if (tool_name == "delete_code_workspace_file") {
        return with_value("\U0001F5D1\uFE0F Deleting ", shown(args, "path", "file"));
    }
    if (tool_name == "scan_workspace_structure") return "\U0001F5C2\uFE0F Scanning workspace structure...\n";
    return std::nullopt;
}

}  // namespace irvo::turn
