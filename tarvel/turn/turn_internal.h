#pragma once

// Pieces of the turn shared by its steps; not part of the area's interface.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/turn/turn.h"
#include "common/http/stream.h"
#include "common/json/json.h"

namespace irvo::turn {

// The time-out of the turn's chat and web-search calls to the cloud.
inline constexpr std::chrono::seconds kCloudChatTimeout{320};

// The most of a cloud answer that is not JSON its failure's message shows.
inline constexpr std::size_t kShownAnswerChars = 200;

// The answer of the general turn is streamed in pieces of this many characters.
inline constexpr std::size_t kChunkSize = 120;

// What the general turn says when the answer came out empty after cleaning.
inline constexpr std::string_view kFallbackAnswer =
    "Irvo could not generate a full answer. Please try narrowing or rephrasing your question.";

// The state of one turn, owned by run_turn and handed from step to step.
struct TurnState {
    TurnState(const TurnContext& context, StreamWriter& writer) : ctx(context), out(writer) {}

    const TurnContext& ctx;
    StreamWriter& out;

    // Set-up
    std::string local_api_key;
    std::string system_prompt;
    std::string user_skills;
    std::optional<std::string> skill_model_override;

    // Message assembly: the context's prepared list (run_turn takes it over), then what is sent
    Json messages = Json::array();
    Json generated_files = Json::array();
    bool has_image = false;
    Json mm_parts = Json::array();
    std::string email_ctx;

    // Cloud call
    std::string url;
    Json data = Json::object();
    Json citations;  // null when the answer had none
    std::string reply_text_raw;

    // What the turn's tools have done that a retry would do again (commands run, files written),
    // one line each, in order: told to the user and kept when the turn then fails.
    std::vector<std::string> tool_effects;

    // Finishing
    std::vector<std::string> assistant_text_parts;
    // Stored in place of an answer that the client saw but that must not be kept (keychain
    // output): the answer itself is empty; empty otherwise.
    std::string_view stored_answer_placeholder;
    // A road that ends the turn itself (the video road) has run: nothing more is sent or stored.
    bool ended = false;

    // Sends one event: its event line, then its data block.
    void emit(std::string_view event, const Json& payload);
};

// A turn that ends with a message to the user instead of an answer (a refused cloud call): the
// text has been streamed, followed by the end of the answer.
struct TurnRefused {
    std::string text;
};

// A turn that has no answer of the model's own to give: a follow-up call after a tool brought no
// reply, or the model asked for a tool that the turn may not run. It passes the tool steps' own
// failure handling and ends the turn with the error block, so nothing a tool said is streamed,
// stored or taken up by a bridge as the answer.
class TurnFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The end of a turn whose conversation was deleted while it ran: its text is the error block's
// form of the chat route's refusal, "404: Conversation not found". It passes the tool steps' own
// failure handling, as any TurnFailed; run_turn ends the turn with it and stores nothing.
class ConversationGone : public TurnFailed {
public:
    ConversationGone();
};

// Throws ConversationGone once this server has deleted the watched conversation (the watch's
// mark, no database look): asked where the turn goes on after steps that tell their failures
// rather than throw them, so that it ends there refused. The cloud requests themselves need no
// such look: core::cloud_request makes it for every request of the turn (core::TurnCloudScope).
// std::logic_error without a watch.
void stop_if_conversation_gone(const storage::ConversationWatch* watch);
void stop_if_conversation_gone(const TurnContext& ctx);

// A tool_effects line for a shell run (`command` as it may be shown) and its executor's result:
// its exit code, its time-out or its failure.
std::string shell_effect(const std::string& command, const Json& tool_result);

// A tool_effects line for a tool that writes a file (`what`: the tool and the file it names) and
// its result: "ok", or the failure it gave.
std::string write_effect(const std::string& what, const Json& tool_result);

// A turn that fails after its tools have done something: the failure's text for the user,
// `failure` followed on the same line by the tool_effects (`failure` alone when there are none).
// That text is also kept in the conversation as an assistant message, with the files the turn
// wrote (the turn's answer is not stored, its summary and vector memory are not updated); a
// failure to keep it is logged.
std::string report_failed_turn(TurnState& turn, const std::string& failure);

// Sends one message event with this delta.
void emit_delta(TurnState& turn, const std::string& text);

// Shown in place of keychain output when the answer leaves through a messaging channel.
inline constexpr std::string_view kKeychainChannelPlaceholder = "Keychain output is only shown in the Irvo app.";

// A keychain command's output as the user sees it: in a fenced block ("```\n" + output + "\n```"),
// or, for a turn whose answer may not show keychain output, the block holds
// kKeychainChannelPlaceholder instead.
std::string keychain_output_block(const TurnState& turn, std::string_view output);

// Runs a step whose failure must not end the turn: its failure is logged as `failure_prefix`
// followed by its text, or, without a prefix, passed over in silence.
void guarded(std::string_view failure_prefix, const std::function<void()>& step);
void guarded(const std::function<void()>& step);

// The running pack's id, trimmed and lower-cased.
std::string active_pack();

// The text under `key` of a message record: "" when missing or empty; a failure when it holds
// something other than text.
std::string content_text(const Json& record, std::string_view key);

// Set-up of every turn: the cloud key, the system text, the user's skills and the persona.
void set_up_turn(TurnState& turn);

// The general turn's message list: system text, skills, images, the project-file or chat-file
// tool instructions and the e-mail context (messaging).
void assemble_general_messages(TurnState& turn);

// Replaces the last user message by its multimodal form when an image is attached: a text part
// holding the message's text (the user's words when it held none) and the image parts.
Json& apply_mm_parts_if_needed(TurnState& turn, Json& msgs);

// Asks the cloud for the general turn's answer. Returns the refusal when the cloud refused (its
// text and the end of the answer have been streamed).
std::optional<TurnRefused> call_general_cloud(TurnState& turn);

// A cloud chat body: its members in the order added, each value either referenced (the turn's
// messages and attachments, which may hold large images, are never copied into it) or owned,
// written out as the request goes, never held whole as text. A referenced value must outlive the
// body and stay as it is while the request is under way.
class ChatBody {
public:
    void refer(std::string key, const Json& value);
    void set(std::string key, Json value);
    // The body as dumps_ascii writes a JSON object of these members, handed to `put` in pieces.
    void write(const std::function<void(std::string_view)>& put) const;
    // The body as a request sends it: its length and its writer (which refers to this body).
    HttpRequestBody request_body() const;

private:
    std::vector<std::pair<std::string, const Json*>> members_;
    std::deque<Json> owned_;
};

// The start of a general-pack chat body: the turn's messages, its mode ("fast" when none) and
// the running pack ("general" when none is set).
ChatBody general_chat_body(const TurnState& turn);

// One POST of a chat or web-search body with the turn's key (kCloudChatTimeout); it runs its
// course whatever becomes of the turn's client. Asked for a conversation this server has deleted
// (before it is sent, while it is under way or once it is answered: the turn's TurnCloudScope),
// it throws ConversationGone, so that such an answer is neither acted on nor shown.
core::CloudAnswer post_cloud_chat(const TurnState& turn, const std::string& url, const ChatBody& body);

// Cleans the answer, streams it in pieces and sends its citations.
void finish_answer(TurnState& turn);

// Stores the answer and sends its end: the assistant message with its files, then the end, the
// summary update, the citations and the vector memory. Storage runs even when the client has left
// by then; its failures are logged. A conversation deleted meanwhile keeps nothing: ConversationGone
// is thrown before the end is sent.
void end_and_store_answer(TurnState& turn);

}  // namespace irvo::turn
