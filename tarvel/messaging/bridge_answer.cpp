/*
 * Turns one bridge turn into the text to send back, by a cloud web search or by a chat turn posted
 * over the loopback. Both roads treat a status other than 200 alike: the details are logged and
 * the answer names the status. Replies of the wrong shape are thrown as exceptions, which
 * bridge_answer catches, logs and turns into a general apology.
 */
#include "tarvel/core/core.h"
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/shared_internal.h"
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
    log_line(std::string(log_tag) + " Local error: " + std::to_string(status) + " " +
             cp_prefix(body_text, kLoggedFailureChars));
    // The user sees the number alone; the body goes to the log, cut to kLoggedFailureChars.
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
    // A missing reply is an ordinary outcome with its own answer, unlike a reply of the wrong
    // type, which throws below.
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
    // Dereferenced without a test here: bridge_answer has already turned away chat turns that have
    // no conversation.
    call.conversation_id = *turn.conversation_id;
    call.mode = turn.mode;
    call.origin = turn.origin;
    const HttpResponse response = post_loopback_chat(call);
    if (response.status != 200) {
        return failed_status(log_tag, response.status, decode_utf8_replace(response.body));
    }
    // A 200 does not yet mean success, because a turn can fail while it streams; so the body is
    // searched for a failure before its deltas are joined.
    if (const std::optional<std::string> failure = stream_failure(response.body)) {
        // A failed turn's text is no answer: it is logged, and the user hears that it went wrong.
        log_line(std::string(log_tag) + " Turn failed: " + cp_prefix(*failure, kLoggedFailureChars));
        return std::string(kWentWrong);
    }
    const std::string joined = join_stream_deltas(response.body);
    // The fallback covers a stream without text; an answer that is nothing but tool calls gets
    // remove_tool_calls' own sentence instead.
    return remove_tool_calls(joined.empty() ? std::string(kNoAnswer) : joined);
}

std::string answer_of(const BridgeTurn& turn, std::string_view log_tag) {
    return turn.web_first ? web_search_answer(turn, log_tag) : chat_turn_answer(turn, log_tag);
}

}  // namespace

std::string bridge_answer(const BridgeTurn& turn, std::string_view log_tag) {
    // A web search needs no conversation, so only chat turns are stopped here.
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

}  // namespace irvo::messaging
