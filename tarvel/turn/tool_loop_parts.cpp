/*
 * Checks and readers that the tool loops apply to a call the model wrote and to a tool's result. A
 * wrong shape is thrown as std::runtime_error, but a tool the turn may not run as TurnFailed, so a
 * caller that must tell them apart has to catch TurnFailed first.
 */
#include <stdexcept>

#include "tarvel/turn/tool_loop.h"

namespace irvo::turn {

bool has_project(const TurnContext& ctx) {
    return ctx.project_id.has_value() && *ctx.project_id != 0;
}

bool is_keychain_call(std::string_view tool_name, const Json& tool_params) {
    // Parameters of the wrong shape answer false instead of throwing, so this can be asked before
    // they have been checked.
    if (tool_name != "run_shell_command" || !tool_params.is_object() || !tool_params.contains("command")) return false;
    return messaging::is_keychain_command(py_str(tool_params["command"]));
}

ToolCallParts tool_call_parts(const Json& tool_call) {
    if (!tool_call.is_object()) {
        throw std::runtime_error(std::string("the tool call is no record but ") + tool_call.type_name());
    }
    // Only the call itself is checked here: "parameters" may still come back as a list or text,
    // which require_record_parameters refuses.
    return ToolCallParts{py_str(json_get(tool_call, "tool_name", "")),
                         json_get(tool_call, "parameters", Json::object())};
}

void require_record_parameters(const Json& tool_params) {
    if (!tool_params.is_object()) {
        throw std::runtime_error(std::string("the tool's parameters are no record but ") + tool_params.type_name());
    }
}

bool answer_ok(const Json& answer) {
    return json_truthy(json_get(answer, "ok", nullptr));
}

// The result refers into `record` and must not outlive it.
const Json& required_field(const Json& record, std::string_view key) {
    if (!record.is_object())
        throw std::runtime_error(std::string("a result entry is no record but ") + record.type_name());
    const auto found = record.find(key);
    if (found == record.end()) throw std::runtime_error("a result entry has no '" + std::string(key) + "'");
    return *found;
}

void require_tool_allowed(const TurnState& turn, const std::string& tool_name, const Json& tool_params) {
    const bool has_command =
        tool_params.is_object() && tool_params.contains("command") && !tool_params["command"].is_null();
    const std::string command = has_command ? py_str(tool_params["command"]) : std::string();
    if (!messaging::turn_may_run_tool(turn.ctx.origin, tool_name, command)) {
        throw TurnFailed("The tool " + tool_name + " is not available in this chat.");
    }
}

}  // namespace irvo::turn
