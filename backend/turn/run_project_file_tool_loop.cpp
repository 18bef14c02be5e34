/*
 * Returns at once, leaving the turn's messages and answer as they were.
 */
#include "backend/turn/general_tools.h"

namespace irvo::turn {

void run_project_file_tool_loop(TurnState&) {}

}  // namespace irvo::turn
