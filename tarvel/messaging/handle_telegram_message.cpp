#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "tarvel/routing/routing.h"
#include "common/log.h"

namespace irvo::messaging {

void _handle_telegram_message(const Json& msg, RelayLink& relay) {
    const std::string text = member_text(msg, "text");
    const Json chat_id = msg.value("chat_id", Json());

    // Whose chat this is decides the commands it may give, where the turn is kept, and which tools
    // and memory the turn may use.
    const OwnerChat owner = owner_chat();
    const bool own_chat = same_chat(chat_id, owner.chat_id);
    // While the cloud cannot tell which chat is the user's, every chat runs restricted, and its
    // answers say so: the user may be the one writing.
    const std::string note = owner.unknown ? "\n\n" + std::string(kOwnerNotRecognised) : std::string();
    if (owner.unknown) {
        log_line("[TELEGRAM] The user's chat could not be looked up: chat_id=" + log_preview(py_str(chat_id)) +
                 " runs restricted");
    }
    const auto reply_here = [&](const std::string& answer) { return telegram_reply(chat_id, answer + note); };
    const TurnOrigin origin = own_chat ? TurnOrigin::owner_channel : TurnOrigin::restricted_channel;
    if (run_mode_command(text, origin, relay, reply_here)) {
        if (own_chat) note_owner_chat_moved_on();
        return;
    }
    if (run_email_approval(text, chat_id, own_chat, relay)) {
        return;
    }
    if (own_chat) {
        // Its answer is shown after any draft's notice: a short "ok" no longer answers that notice.
        note_owner_chat_moved_on();
    }
    log_line("[TELEGRAM] Processing: chat_id=" + log_preview(py_str(chat_id)) + " text=" + log_preview(text));

    BridgeTurn turn;
    turn.text = text;
    turn.mode = messaging_mode();
    turn.origin = origin;
    turn.web_first = routing::should_use_web_search(text, false, false);
    const bool is_group = json_truthy(msg.value("is_group", Json(false)));
    turn.conversation_id =
        _get_or_create_telegram_conversation(chat_id, is_group, msg.value("group_title", Json()), own_chat);
    const std::string answer = bridge_answer(turn, "[TELEGRAM]") + note;
    send_bridge_reply(relay, telegram_reply(chat_id, answer), answer, "[TELEGRAM]");
}

}  // namespace irvo::messaging
