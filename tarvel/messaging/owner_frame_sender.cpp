/*
 * Gives a frame sender for the user's Telegram chat from the chat id already kept, without a cloud
 * lookup.
 */
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/relay_internal.h"

namespace irvo::messaging {

std::optional<RelaySender> owner_frame_sender() {
    const Json chat_id = known_owner_chat_id();
    if (!json_truthy(chat_id)) {
        return std::nullopt;
    }
    return telegram_chat_sender(chat_id);
}

}  // namespace irvo::messaging
