/*
 * Fences keychain output for the answer, putting a placeholder in its place when the permissions
 * of the turn's origin withhold it.
 */
#include "tarvel/messaging/messaging.h"
#include "tarvel/turn/turn_internal.h"

namespace irvo::turn {

std::string keychain_output_block(const TurnState& turn, std::string_view output) {
    const bool shown = messaging::turn_permissions(turn.ctx.origin).keychain_output_in_answer;
    return "```\n" + std::string(shown ? output : kKeychainChannelPlaceholder) + "\n```";
}

}  // namespace irvo::turn
