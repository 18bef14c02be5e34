/*
 * Sorts mail, calendar and shell tool calls to their runners by tool name. A caller asks
 * is_mail_calendar_shell_tool first, then passes the call on; both functions read the same name
 * tables, so a new mail or calendar tool is added in one place.
 */
#include <algorithm>
#include <array>
#include <stdexcept>

#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/mail_calendar_shell.h"

namespace irvo::turn {
namespace {

constexpr std::array<std::string_view, 2> kMailTools = {"send_email", "read_email"};
constexpr std::array<std::string_view, 3> kCalendarTools = {"check_calendar", "create_event", "delete_event"};

bool one_of(std::string_view name, const auto& names) {
    return std::ranges::find(names, name) != names.end();
}

}  // namespace

bool is_mail_calendar_shell_tool(std::string_view tool_name) {
    return tool_name == "run_shell_command" || one_of(tool_name, kMailTools) || one_of(tool_name, kCalendarTools);
}

void run_mail_calendar_shell_tool(TurnState& turn, const ChatToolCall& call) {
    // Checked again although the chat-file loop has done so, which also covers a caller that has
    // not.
    require_tool_allowed(turn, call.tool_name, call.tool_params);
    if (one_of(call.tool_name, kMailTools)) {
        run_mail_tool(turn, call);
    } else if (one_of(call.tool_name, kCalendarTools)) {
        run_calendar_tool(turn, call);
    } else if (call.tool_name == "run_shell_command") {
        run_shell_tool(turn, call);
    } else {
        throw std::invalid_argument("not a mail, calendar or shell tool: " + call.tool_name);
    }
}

}  // namespace irvo::turn
