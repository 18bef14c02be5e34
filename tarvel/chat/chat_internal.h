#pragma once

// Pieces of the chat pipeline shared by its steps; not part of the area's interface.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tarvel/chat/chat.h"
#include "tarvel/storage/storage.h"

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

// At most this many chat turns of the chat route run at once, each from its intake to the end of
// its stream. One more is refused at once (503 with a Retry-After) rather than left to wait,
// holding a thread, for database slots and the cloud behind all the others.
inline constexpr int CHAT_TURNS_AT_ONCE = 32;
// How long a refused client is asked to wait before it tries again.
inline constexpr std::chrono::seconds CHAT_TURN_RETRY_AFTER{5};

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
    int running() const { return running_.load(); }

private:
    const int capacity_;
    const std::chrono::seconds retry_after_;
    std::atomic<int> running_{0};
};

// The process's gate: CHAT_TURNS_AT_ONCE places.
ChatTurnGate& chat_turn_gate();

}  // namespace irvo::chat
