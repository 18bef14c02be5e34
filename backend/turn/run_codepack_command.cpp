/*
 * Returns false for every turn and changes nothing in it.
 */
#include "backend/turn/code_pack.h"

namespace irvo::turn {

bool run_codepack_command(TurnState&, const CodePackTurn&) { return false; }

}  // namespace irvo::turn
