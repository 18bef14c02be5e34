/*
 * Throws std::runtime_error on each call and leaves both arguments untouched.
 */
#include <stdexcept>

#include "backend/turn/code_pack.h"

namespace irvo::turn {

void run_code_pack_rounds(TurnState&, CodePackTurn&) {
    throw std::runtime_error("The code pack's chat turn is not available on this server yet.");
}

}  // namespace irvo::turn
