/*
 * Decides from the permissions of a turn's origin whether it may run a tool: an unlisted name
 * needs file_tools, a listed one its own flag.
 */
#include <algorithm>

#include "tarvel/messaging/messaging.h"
#include "tarvel/messaging/turn_permissions_internal.h"

namespace irvo::messaging {

bool turn_may_run_tool(TurnOrigin origin, std::string_view tool_name, std::string_view shell_command) {
    const TurnPermissions permissions = turn_permissions(origin);
    const auto listed = std::ranges::find(kToolPermissions, tool_name, &ToolPermission::tool_name);
    if (listed == kToolPermissions.end()) return permissions.file_tools;
    if (!(permissions.*listed->flag)) return false;
    // A shell command that is_keychain_command recognises needs keychain_tool on top of
    // shell_tool.
    return tool_name != "run_shell_command" || permissions.keychain_tool || !is_keychain_command(shell_command);
}

}  // namespace irvo::messaging
