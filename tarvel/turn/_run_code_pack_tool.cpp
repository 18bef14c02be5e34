/*
 * Runs one named tool for a turn and reports the outcome as JSON. The call is first checked
 * against what the turn's origin permits, then dispatched by name to the workspace or project
 * memory functions. Refusals, unknown names and standard exceptions all come back as an object
 * with "ok" false and an "error", so the caller handles them like any other result.
 */
#include <exception>
#include <stdexcept>
#include <string>

#include "tarvel/turn/turn.h"
#include "tarvel/workspaces/workspaces.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "common/failure/failure.h"
#include "common/http/http_error.h"

namespace irvo::turn {
namespace {

// The parameter `key`, or `fallback` when the key is absent (a present null passes on).
Json parameter(const Json& args, const char* key, const Json& fallback) {
    // Without this check a list or a text would pass for an object that lacks the key, and the
    // tool would run on fallbacks.
    if (!args.is_object()) throw std::invalid_argument("the tool's parameters are not an object");
    return args.contains(key) ? args.at(key) : fallback;
}

// The file tools also take `file_path` for `path`.
Json& with_path_copy(Json& args) {
    // When both keys are given, `path` wins. The copy is written into the caller's args, and
    // `file_path` stays there too.
    if (args.is_object() && args.contains("file_path") && !args.contains("path")) args["path"] = args["file_path"];
    return args;
}

// Whether a turn of `origin` may run the tool. A shell command's output goes to the model and
// may reach the answer, so a turn whose answer must not show keychain output runs no keychain
// command either.
bool may_run(messaging::TurnOrigin origin, const std::string& tool_name, const std::string& command) {
    if (!messaging::turn_may_run_tool(origin, tool_name, command)) return false;
    // The second gate concerns shell commands only: a keychain command passes when the origin's
    // permissions have keychain_output_in_answer set, while other tools and commands need just the
    // first gate.
    return tool_name != "run_shell_command" || !messaging::is_keychain_command(command) ||
           messaging::turn_permissions(origin).keychain_output_in_answer;
}

// Names must match exactly, including case. Permission is not checked here, so calls must come
// through _run_code_pack_tool.
Json dispatch(const std::string& tool_name, std::int64_t workspace_id, Json& args) {
    namespace ws = irvo::workspaces;
    if (tool_name == "find_code_workspace_files") return ws::find_code_workspace_files(workspace_id, args);
    if (tool_name == "search_code_workspace") return ws::search_code_workspace(workspace_id, args);
    if (tool_name == "read_code_workspace_file")
        return ws::read_code_workspace_file(workspace_id, with_path_copy(args));
    if (tool_name == "write_code_workspace_file")
        return ws::write_code_workspace_file(workspace_id, with_path_copy(args));
    if (tool_name == "delete_code_workspace_file") {
        return ws::delete_code_workspace_file(workspace_id, with_path_copy(args));
    }
    if (tool_name == "run_shell_command") return ws::run_shell_command(workspace_id, args);
    if (tool_name == "index_code_workspace") return ws::index_code_workspace(workspace_id);
    if (tool_name == "update_project_memory") return wsmemory::update_project_memory(workspace_id, args);
    if (tool_name == "add_project_decision") {
        return wsmemory::add_project_decision(workspace_id, parameter(args, "decision", ""),
                                              parameter(args, "reason", ""));
    }
    if (tool_name == "add_next_step") return wsmemory::add_next_step(workspace_id, parameter(args, "step", ""));
    if (tool_name == "complete_next_step") {
        return wsmemory::complete_next_step(workspace_id, parameter(args, "step", ""));
    }
    if (tool_name == "add_tech_debt") {
        return wsmemory::add_tech_debt(workspace_id, parameter(args, "item", ""),
                                       parameter(args, "priority", "medium"));
    }
    if (tool_name == "get_project_context") {
        return Json{{"ok", true}, {"project", wsmemory::get_project_memory(workspace_id)}};
    }
    if (tool_name == "scan_workspace_structure") return ws::scan_workspace_structure(workspace_id);
    // A name such as "foo" gives the error "unknown_tool: foo" instead of an exception.
    return Json{{"ok", false}, {"error", "unknown_tool: " + tool_name}};
}

}  // namespace

Json _run_code_pack_tool(const std::string& tool_name, std::int64_t workspace_id, Json& args,
                         messaging::TurnOrigin origin) {
    try {
        // Args that are not an object count as an empty command, so the permission check still
        // runs on the tool's name. A command that is not a string is checked in its text form.
        const Json command = args.is_object() ? json_value_or(args, "command", "") : Json("");
        // This must come before dispatch, since the tools can write files, delete them or run
        // commands.
        if (!may_run(origin, tool_name, command.is_string() ? command.get<std::string>() : py_str(command))) {
            return Json{{"ok", false}, {"error", tool_name + " is not allowed in this chat"}};
        }
        return dispatch(tool_name, workspace_id, args);
    } catch (const HttpError& error) {
        // Caught ahead of the general handler so that the HTTP status reaches the result as
        // "status_code".
        return Json{{"ok", false}, {"error", py_str(error.detail())}, {"status_code", error.status()}};
    } catch (const std::exception& error) {
        return Json{{"ok", false}, {"error", debug_text(error)}};
    }
}

}  // namespace irvo::turn
