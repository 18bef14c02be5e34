#include "tarvel/core/core.h"
#include "tarvel/messaging/messaging_internal.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::messaging {
namespace {

constexpr std::string_view kNoAnswer = "Sorry, I couldn't process that.";
constexpr std::string_view kWentWrong = "Sorry, something went wrong.";

// The answer text of a failed status, its log line written.
std::string failed_status(std::string_view log_tag, int status, const std::string& body_text) {
    log_line(std::string(log_tag) + " Local error: " + std::to_string(status) + " " + cp_prefix(body_text, 200));
    return "Error: " + std::to_string(status);
}

std::string web_search_answer(const BridgeTurn& turn, std::string_view log_tag) {
    const core::CloudAnswer answer = cloud_web_search(turn.text, turn.mode);
    if (answer.status() != 200) {
        return failed_status(log_tag, answer.status(), answer.text());
    }
    if (!answer.json().is_object()) {
        throw std::runtime_error("the web search answer is not a JSON object");
    }
    const Json* reply = answer.reply();
    if (!reply) {
        return std::string(kNoAnswer);
    }
    if (!reply->is_string()) {
        throw std::runtime_error("the web search reply is not text");
    }
    return reply->get<std::string>();  // as the cloud gave it
}

std::string chat_turn_answer(const BridgeTurn& turn, std::string_view log_tag) {
    LoopbackChat call;
    call.message = turn.text;
    call.conversation_id = *turn.conversation_id;
    call.mode = turn.mode;
    call.origin = turn.origin;
    const HttpResponse response = post_loopback_chat(call);
    if (response.status != 200) {
        return failed_status(log_tag, response.status, decode_utf8_replace(response.body));
    }
    if (const std::optional<std::string> failure = stream_failure(response.body)) {
        // A failed turn's text is no answer: it is logged, and the user hears that it went wrong.
        log_line(std::string(log_tag) + " Turn failed: " + cp_prefix(*failure, 200));
        return std::string(kWentWrong);
    }
    const std::string joined = join_stream_deltas(response.body);
    return remove_tool_calls(joined.empty() ? std::string(kNoAnswer) : joined);
}

std::string answer_of(const BridgeTurn& turn, std::string_view log_tag) {
    return turn.web_first ? web_search_answer(turn, log_tag) : chat_turn_answer(turn, log_tag);
}

}  // namespace

std::string bridge_answer(const BridgeTurn& turn, std::string_view log_tag) {
    if (!turn.web_first && !turn.conversation_id) {
        // The conversation could not be had: better no turn than one in somebody else's chat.
        return std::string(kWentWrong);
    }
    try {
        return answer_of(turn, log_tag);
    } catch (const std::exception& failure) {
        log_line(std::string(log_tag) + " Processing error: " + failure_text(failure));
        return std::string(kWentWrong);
    }
}

void send_bridge_reply(RelayLink& relay, const Json& frame, const std::string& answer, std::string_view log_tag) {
    // An answer goes out once: now, or (held by the relay) as soon as it can within the hold time.
    const Delivery delivery = relay.send_or_hold(frame);
    if (delivery.kind == Delivery::Kind::sent) {
        log_line(std::string(log_tag) + " Reply sent: " + log_preview(answer));
        return;
    }
    log_line(std::string(log_tag) + " Reply send error: " + delivery.failure +
             (delivery.kind == Delivery::Kind::held ? "; held until the relay is back" : "; the reply is lost"));
}

bool run_mode_command(const std::string& text, TurnOrigin origin, RelayLink& relay,
                      const std::function<Json(const std::string&)>& reply) {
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
    send_while_connected(relay, reply(confirmation));
    return true;
}

bool same_chat(const Json& chat_id, const Json& own_chat_id) {
    if (chat_id.is_null() || own_chat_id.is_null()) {
        return false;
    }
    const std::string chat = py_str(chat_id);
    return !chat.empty() && chat == py_str(own_chat_id);
}

}  // namespace irvo::messaging
