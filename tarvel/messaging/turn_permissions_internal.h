#pragma once

// Turn permissions, flag by flag and tool by tool.

#include <array>
#include <string_view>

#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {

struct TurnPermissionFlag {
    std::string_view name;
    bool TurnPermissions::*flag;
};

// Every flag of TurnPermissions, once.
inline constexpr std::array<TurnPermissionFlag, 11> kTurnPermissionFlags = {{
    {"shell_tool", &TurnPermissions::shell_tool},
    {"keychain_tool", &TurnPermissions::keychain_tool},
    {"mail_tools", &TurnPermissions::mail_tools},
    {"calendar_tools", &TurnPermissions::calendar_tools},
    {"file_tools", &TurnPermissions::file_tools},
    {"inbox_context", &TurnPermissions::inbox_context},
    {"owner_skills", &TurnPermissions::owner_skills},
    {"keychain_output_in_answer", &TurnPermissions::keychain_output_in_answer},
    {"owner_memory", &TurnPermissions::owner_memory},
    {"memory_writes", &TurnPermissions::memory_writes},
    {"switch_mode", &TurnPermissions::switch_mode},
}};
// A flag added to TurnPermissions but not to the list would be granted to nobody.
static_assert(sizeof(TurnPermissions) == kTurnPermissionFlags.size() * sizeof(bool),
              "every flag of TurnPermissions is listed in TURN_PERMISSION_FLAGS");

// The permission each tool of the general turn needs beyond the file tools. Every tool that is not
// listed here works on the user's files (the chat's documents, the project's files and videos,
// the code workspace, and any name the file tools' executors answer as unknown) and needs
// file_tools, so a turn without permissions runs no tool at all.
struct ToolPermission {
    std::string_view tool_name;
    bool TurnPermissions::*flag;
};
inline constexpr std::array<ToolPermission, 6> kToolPermissions = {{
    {"send_email", &TurnPermissions::mail_tools},
    {"read_email", &TurnPermissions::mail_tools},
    {"check_calendar", &TurnPermissions::calendar_tools},
    {"create_event", &TurnPermissions::calendar_tools},
    {"delete_event", &TurnPermissions::calendar_tools},
    {"run_shell_command", &TurnPermissions::shell_tool},
}};

}  // namespace irvo::messaging
