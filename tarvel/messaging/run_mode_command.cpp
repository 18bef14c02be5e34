/*
 * Recognises a chat message that is nothing but a mode command, sets the messaging mode and sends
 * a confirmation. The result tells the caller whether the text was consumed: true for a command,
 * even a refused one, false for other text, which has had no effect.
 */
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/white_space.h"

namespace irvo::messaging {

bool run_mode_command(const std::string& text, TurnOrigin origin, RelayLink& relay,
                      const std::function<Json(const std::string&)>& reply) {
    // The whole message must match: " /Opus " switches, "opus please" does not.
    const std::string command = to_lower(trim(text));
    const bool is_command = command == "/opus" || command == "opus" || command == "/haiku" || command == "haiku";
    if (is_command && !turn_permissions(origin).switch_mode) {
        // The mode is the user's, for every channel: nobody else may change what the user pays for.
        send_while_connected(relay, reply(std::string(kModeSwitchRefused)));
        return true;
    }
    std::string confirmation;
    if (command == "/opus" || command == "opus") {
        set_messaging_mode("full");
        confirmation = "🧠 Switched to Opus mode.";
    } else if (command == "/haiku" || command == "haiku") {
        set_messaging_mode("mini");
        confirmation = "⚡ Switched to Haiku mode.";
    } else {
        return false;
    }
    // The mode is already set here, so a send that throws leaves the switch in place.
    send_while_connected(relay, reply(confirmation));
    return true;
}

}  // namespace irvo::messaging
