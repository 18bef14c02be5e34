/*
 * Returns nullopt for every input, without running a tool call.
 */
#include "backend/turn/code_pack.h"

namespace irvo::turn {

std::optional<std::string> run_code_pack_tools(TurnState&, CodePackTurn&, const std::vector<codeedit::ToolCall>&, int) {
    return std::nullopt;
}

}  // namespace irvo::turn
