/*
 * Sends a prepared "general" turn to the cloud and leaves the reply in the turn. The choice
 * between web search and plain chat comes first, since it sets both the address and the members of
 * the request body. Image parts are moved into the message list before the body is built, so the
 * body is made from the final list. A refused call is reported to the client here and returned as
 * a value, while an unreachable cloud or a malformed answer leaves as an exception.
 */
#include <exception>
#include <stdexcept>

#include "tarvel/core/core.h"
#include "tarvel/routing/routing.h"
#include "tarvel/turn/turn_internal.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/py_repr.h"
#include "common/text/white_space.h"

namespace irvo::turn {
namespace {

// The sentence "When an image is attached" doubles as the marker that has_image_style searches
// for, so rewording it here means changing the search there too.
constexpr std::string_view kImageStyleSystem =
    "You are Irvo, a helpful, human-sounding assistant.\n"
    "When an image is attached:\n"
    "- Respond naturally and confidently. No robotic disclaimers.\n"
    "- Do NOT say 'I can\u2019t' or mention limitations; instead say what you will do next.\n"
    "- Do NOT include debug/coverage/metadata lines in the user-visible response.\n"
    "- If the user requests an edit, confirm the goal in one sentence and proceed.\n"
    "- Ask at most ONE clarifying question only if required; otherwise pick a sensible default and state it.\n"
    "- Keep it concise and practical.\n";

// Looks at the first message only. A style text further down the list, or content that is not a
// string, does not count, and call_general_cloud then puts the style text in front.
bool has_image_style(const Json& messages) {
    if (messages.empty() || !messages[0].is_object()) return false;
    const Json& first = messages[0];
    if (!first.contains("role") || first["role"] != "system") return false;
    const Json content = json_value_or(first, "content", "");
    return content.is_string() &&
           content.get_ref<const std::string&>().find("When an image is attached") != std::string::npos;
}

}  // namespace

// An empty result means success, with turn.data, turn.citations and turn.reply_text_raw filled in.
// A TurnRefused means that the error text and the end of the turn have already been sent, so the
// caller must not send them again.
std::optional<TurnRefused> call_general_cloud(TurnState& turn) {
    const TurnContext& ctx = turn.ctx;
    const bool has_files_context = ctx.scope == "FILE" || ctx.scope == "BOTH";
    bool web_first = routing::should_use_web_search(ctx.message_text, has_files_context, turn.has_image);
    // Questions about the user's own files or mail are answered from those, whatever the router
    // said. Scope "BOTH" keeps the router's choice.
    if (ctx.scope == "FILE" || !turn.email_ctx.empty()) {
        web_first = false;
    }

    guarded([&] {
        const std::string_view trimmed = trim_view(ctx.message_text);
        log_line(std::string("[WEB ROUTE] web_first=") + std::string(bool_text(web_first)) + "  has_files=" +
                 std::string(bool_text(has_files_context)) + "  has_image=" + std::string(bool_text(turn.has_image)) +
                 "  qmark=" + std::string(bool_text(trimmed.find('?') != std::string::npos)) +
                 "  msg_preview=" + py_repr_text(log_preview(trimmed)));
    });

    turn.url = core::cloud_url(web_first ? core::kCloudWebSearchPath : core::kCloudChatPath);

    // Goes in as a separate message ahead of the existing system message, not merged into it.
    if (turn.has_image && !has_image_style(turn.messages)) {
        turn.messages.insert(turn.messages.begin(),
                             Json{{"role", "system"}, {"content", std::string(kImageStyleSystem)}});
    }
    apply_mm_parts_if_needed(turn, turn.messages);

    guarded([&] {
        Json roles = Json::array();
        for (const Json& message : turn.messages) {
            if (message.is_object()) roles.push_back(json_value_or(message, "role", nullptr));
        }
        log_line("[PROMPT SHAPE] messages_len=" + std::to_string(turn.messages.size()) + "  roles=" + py_repr(roles));
    });

    guarded([&] { turn.emit("status", Json{{"text", web_first ? "Searching the web\u2026" : "Thinking\u2026"}}); });

    ChatBody body = general_chat_body(turn);
    if (!web_first) {
        // refer stores only the address of the attachments, so large images are not copied into
        // the body. They live in turn.ctx, which has to stay unchanged until the call below
        // returns.
        if (json_truthy(ctx.raw_attachments)) {
            body.refer("attachments", ctx.raw_attachments);
        } else {
            body.set("attachments", Json::array());
        }
        const std::string override_model = turn.skill_model_override.value_or("");
        // An image outranks a skill's model override: with both present the provider is "openai"
        // and the model is kImageChatModel, and the override is ignored. Web search requests carry
        // none of these members.
        body.set("provider", turn.has_image ? "openai" : (!override_model.empty() ? "groq" : ""));
        body.set("model", turn.has_image ? std::string(core::kImageChatModel) : override_model);
    }

    std::optional<core::CloudAnswer> response;
    try {
        // ConversationGone keeps its own type so that callers can tell it apart; other failures
        // are reworded as a failure to reach the cloud.
        response = post_cloud_chat(turn, turn.url, body);
    } catch (const ConversationGone&) {
        throw;
    } catch (const std::exception& failure) {
        throw std::runtime_error("Failed to reach Irvo cloud at " + turn.url + ": " + error_text(failure));
    }

    // Both handlers throw, so response holds a value from here on.
    const core::CloudAnswer& answer = *response;
    turn.data = answer.data();

    // A success status whose body is no JSON, or whose reply is empty, carries no answer: it is a
    // failed call like any refusal.
    const bool no_reply = turn.data.is_object() && json_is_empty(turn.data, "reply");
    if (!answer.success() || !answer.parsed() || no_reply) {
        const std::string msg =
            "Cloud chat error (" + std::to_string(answer.status()) + "): " + answer.failure_detail();
        emit_delta(turn, msg);
        // The end says the turn failed, so a reader never takes the text above for an answer.
        turn.emit("message", Json{{"done", true}, {"error", msg}});
        return TurnRefused{msg};
    }

    guarded([&] { turn.emit("status", Json{{"text", ""}}); });

    // A success answer such as [] parses as JSON and passes the empty-reply test, which looks at
    // objects only; it is stopped here before the key lookups below.
    if (!turn.data.is_object()) {
        throw std::runtime_error("the cloud's answer is not a JSON object: " +
                                 cp_prefix(answer.text(), kShownAnswerChars));
    }
    turn.citations = turn.data.contains("citations") ? turn.data["citations"] : Json(nullptr);
    const Json& reply = turn.data["reply"];
    // A non-empty reply can still be a number or a list, so its type is checked before it is read
    // as a string.
    if (!reply.is_string()) {
        throw std::runtime_error("the cloud's reply is not text: " + py_repr(reply));
    }
    turn.reply_text_raw = reply.get<std::string>();

    Json keys = Json::array();
    for (const auto& item : turn.data.items()) keys.push_back(item.key());
    log_line("[CLOUD RESPONSE] keys=" + py_repr(keys) + " reply_len=" + std::to_string(cp_length(turn.reply_text_raw)) +
             " raw=" +
             (turn.reply_text_raw.empty() ? std::string("EMPTY") : py_repr_text(log_preview(turn.reply_text_raw))));
    return std::nullopt;
}

}  // namespace irvo::turn
