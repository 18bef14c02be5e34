#pragma once

// Pieces of the chat pipeline shared by its steps; not part of the area's interface.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/chat/chat.h"
#include "tarvel/messaging/messaging.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::chat {

// The conversation's project, read on the caller's connection: its project_id when the
// conversation belongs to `user_id` and the id is neither null nor 0. Database failures reach the
// caller.
std::optional<std::int64_t> read_conversation_project(storage::DbScope& scope, UserId user_id,
                                                      ConversationId conversation_id);

// The conversation number of a request: a whole number above 0, given as a JSON integer, a float
// without a fraction, or text holding a decimal integer (white space around it allowed).
// Nothing for any other value.
std::optional<std::int64_t> conversation_number(const Json& value);

// The fact that a message declares with one of the remember prefixes ("remember this exactly:",
// "remember this:", "remember:", "save this:", "store this:", "add to memory:", in any letter
// case, at its very start), when it has 8 characters or more.
std::optional<std::string> declared_fact(const std::string& message_text);

// Runs a step whose failure must not end the request: prints its line, a space and the failure.
template <typename Step>
void guarded(std::string_view line, Step&& step) {
    try {
        step();
    } catch (const std::exception& failure) {
        log_line(std::string(line) + " " + debug_text(failure));
    }
}

// A chat request's attachments: the value as given ([] when empty), sent on to the cloud as it is,
// and each object of a list read once (projects::read_attachment_data): its bytes serve the image
// test, the text and the store.
struct TurnAttachments {
    Json raw = Json::array();
    std::vector<projects::AttachmentData> read;
};

// The most characters of the attachments' text a turn reads (a heavy turn's more); the rest is
// left out with a note.
inline constexpr int kAttachmentChars = 50000;
inline constexpr int kHeavyAttachmentChars = 112500;

// What the intake reads from a chat request (before the project context and the storage steps).
struct TurnIntake {
    UserId user_id{};
    std::string mode_tag;
    int attachments_max_chars = kAttachmentChars;
    std::string message_text;  // trimmed
    Json workspace_id;
    std::string scope;
    Json client_time_ms;
    std::string client_tz;
    ConversationId conversation_id{};
    // Made before the conversation was found: no delete of this server after that read is missed.
    std::shared_ptr<const storage::ConversationWatch> conversation_watch;
    messaging::TurnOrigin origin = messaging::TurnOrigin::local;
    ConversationProject project;
    TurnAttachments attachments;
    std::string attachments_text;  // the text of the attachments that are not images
};

// Starts one chat request read by read_chat_request: the local user, the mode, the message, the
// conversation (404 when it is not the user's) with its watch, who the turn speaks for (a conversation that holds
// outsiders' text keeps the restricted rights), the conversation's project (a failure to read it is
// kept, not thrown) and the attachments with their text. Takes the request's values over.
TurnIntake read_turn_intake(const Request& request, ChatRequest& body, const ProjectSources& sources);

// Stores the turn's user message (404 "Conversation not found" when the conversation is gone)
// together with its attachments under the uploads folder and on its row (a full disk answers
// 507, another failure to write them 500, and neither is stored; see
// storage::insert_owned_message), and, when the turn may add to the
// user's memory, the fact it declares. Returns the message's id.
MessageId store_user_message(const TurnIntake& intake, bool memory_writes);

// The user's text for the model: `combined` followed by the project evidence block.
std::string with_evidence_block(std::string_view combined, const std::string& project_evidence_inject);

// Puts the project-tools text (the loop's files and evidence) in front of the last user message
// of a project chat.
void add_project_tools_text(Json& messages_for_model, std::int64_t project_id, const std::string& message_text,
                            const ProjectSources& sources);

// Of a turn's stored history, what the model is sent: the newest messages that are not blank
// but the new one, the general turn's within its history budget; the code-pack turn's whole.
storage::RecentMessages read_turn_history(storage::DbScope& scope, ConversationId conversation_id, bool is_code_pack,
                                          MessageId user_message_id);

// Whether a turn draws on vector recall: a general turn (no skill, not the code pack) whose
// message calls for it (memory::_should_use_vector_recall), unless it scans the project's files.
bool turn_uses_recall(const std::string& message_text, const ProjectContext& project, bool skill_turn);

// The vector recall of one turn, started on a thread of its own once the turn's message is stored
// (a turn refused before that has asked the cloud nothing), so that its embedding is asked of the
// cloud and its nearest rows are read while the turn reads its history: the conversation's lines
// (at most 200 rows, 4 kept), then, when `owner_memory`, the user's over all conversations (4),
// both searches sharing the query's one embedding. The thread never outlives the object: its
// destructor waits for a recall nobody took.
class EarlyRecall {
public:
    EarlyRecall(std::string query, UserId user_id, ConversationId conversation_id, bool owner_memory);
    EarlyRecall(const EarlyRecall&) = delete;
    EarlyRecall& operator=(const EarlyRecall&) = delete;
    ~EarlyRecall();

    // The recall lines, once they are there; a failure of the recall is thrown here. Once only.
    std::vector<std::string> take();

private:
    std::future<std::vector<std::string>> lines_;
};

// What the message list of a turn is built from.
struct TurnMessagesInput {
    const TurnIntake& intake;
    const ProjectContext& project;
    const messaging::TurnPermissions& permissions;
    const Json& history_rows;
    std::int64_t history_count = 0;  // the stored messages but the new one
    bool skill_turn = false;
    bool context_has_files = false;
    std::string_view combined_for_model;  // the user's text for the model
    EarlyRecall* recall = nullptr;        // the turn's recall (turn_uses_recall), null when none
};

// The history rows a skill turn sends, the newest; and the user's facts a general turn reads.
inline constexpr std::size_t kSkillTurnHistoryRows = 4;
inline constexpr int kRecentFacts = 16;

// The message list for the model. A skill or code-pack turn sends its history (a skill turn its
// last kSkillTurnHistoryRows rows) and the project context; a general turn adds the conversation summary, the user's
// facts (when the turn may read them), the vector recall's lines (taken from `recall`), and
// prints its "[MEMORY]" line. Reads on `history_scope`, which it gives back before it waits for
// the recall.
Json build_turn_messages(std::optional<storage::DbScope>& history_scope, const TurnMessagesInput& input);

// At most this many chat turns of the chat route run at once, each from its intake to the end of
// its stream. One more is refused at once (503 with a Retry-After) rather than left to wait,
// holding a thread, for database slots and the cloud behind all the others.
inline constexpr int kChatTurnsAtOnce = 32;
// How long a refused client is asked to wait before it tries again.
inline constexpr std::chrono::seconds kChatTurnRetryAfter{5};

// Counts the chat turns that run; a turn holds its place as long as any copy of it lives.
class ChatTurnGate {
public:
    using Place = std::shared_ptr<const void>;

    ChatTurnGate(int capacity, std::chrono::seconds retry_after);
    ChatTurnGate(const ChatTurnGate&) = delete;
    ChatTurnGate& operator=(const ChatTurnGate&) = delete;

    // A place for one more turn. Throws HttpError 503 "Too many chat turns at once: ..." naming
    // the limit, with a Retry-After header, when every place is taken.
    Place enter();
    // A test hook: the turns that hold a place now. The server never reads it; the tests wait on it
    // for the turns they started to end.
    int running_for_tests() const { return running_.load(); }

private:
    const int capacity_;
    const std::chrono::seconds retry_after_;
    std::atomic<int> running_{0};
};

// The process's gate: kChatTurnsAtOnce places.
ChatTurnGate& chat_turn_gate();

}  // namespace irvo::chat
