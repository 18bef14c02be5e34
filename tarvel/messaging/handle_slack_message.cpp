/*
 * Turns one Slack message into a restricted chat turn and sends the answer back to the channel it
 * came from. A text that run_mode_command takes ends the handling there, before any turn is built.
 * A "text" member of the wrong type throws out of the handler before anything is sent.
 */
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "tarvel/routing/routing.h"
#include "common/log.h"

namespace irvo::messaging {

void _handle_slack_message(const Json& msg, RelayLink& relay) {
    const std::string text = member_text(msg, "text");
    const Json channel = msg.value("channel", Json());
    // Slack turns speak for whoever wrote in the channel: they run restricted.
    if (run_mode_command(text, TurnOrigin::restricted_channel, relay,
                         [&](const std::string& answer) { return slack_reply(channel, answer); })) {
        return;
    }
    log_line("[SLACK] Processing: channel=" + log_preview(py_str(channel)) + " text=" + log_preview(text));

    BridgeTurn turn;
    turn.text = text;
    turn.mode = messaging_mode();
    turn.origin = TurnOrigin::restricted_channel;
    turn.web_first = routing::should_use_web_search(text, false, false);
    // A turn that goes to the web first keeps an unset conversation id, so no Slack conversation
    // is looked up or created for it.
    if (!turn.web_first) {
        turn.conversation_id = _get_or_create_slack_conversation(channel);
    }
    const std::string answer = bridge_answer(turn, "[SLACK]");
    send_bridge_reply(relay, slack_reply(channel, answer), answer, "[SLACK]");
}

}  // namespace irvo::messaging
