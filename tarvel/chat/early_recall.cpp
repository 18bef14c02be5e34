#include <chrono>
#include <future>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/chat/chat_internal.h"
#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"

namespace irvo::chat {
namespace {

// The recall's lines and rows read of the conversation. Of all the user's conversations (the
// owner's turns only) it reads what memory's recall reads by default.
constexpr int kTurnConversationRecallLines = 4;
constexpr int kTurnConversationRecallRows = 200;

}  // namespace

EarlyRecall::EarlyRecall(std::string query, UserId user_id, ConversationId conversation_id, bool owner_memory)
    // std::async keeps a failure of the recall for take(): nothing escapes the thread. Where no
    // thread can be started, the recall runs in take(), as it did before it started early.
    : lines_(std::async(std::launch::async | std::launch::deferred,
                        [query = std::move(query), user_id, conversation_id, owner_memory,
                         turn = core::TurnCloudScope::current()] {
                            // The recall's requests are the turn's, on a thread of its own.
                            const core::TurnCloudScope cloud_scope(turn);
                            memory::SharedQueryEmbedding query_embedding;
                            std::vector<std::string> lines = memory::search_vector_memory_for_conversation(
                                query, user_id, conversation_id, kTurnConversationRecallLines,
                                kTurnConversationRecallRows, &query_embedding);
                            if (owner_memory) {
                                for (std::string& line : memory::search_vector_memory_snippets(
                                         user_id, query, memory::kSnippetRecallLines, memory::kSnippetRecallRows,
                                         &query_embedding)) {
                                    lines.push_back(std::move(line));
                                }
                            }
                            return lines;
                        })) {}

EarlyRecall::~EarlyRecall() {
    // A recall that never got a thread of its own has not started: nobody wants it now.
    if (lines_.valid() && lines_.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
        lines_.wait();
    }
}

std::vector<std::string> EarlyRecall::take() {
    return lines_.get();
}

}  // namespace irvo::chat
