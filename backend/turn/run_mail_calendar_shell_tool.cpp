/*
 * Claims no tool name as its own, and the run function does nothing.
 */
#include "backend/turn/general_tools.h"

namespace irvo::turn {

bool is_mail_calendar_shell_tool(std::string_view) { return false; }

void run_mail_calendar_shell_tool(TurnState&, const ChatToolCall&) {}

}  // namespace irvo::turn
