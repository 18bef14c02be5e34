#include "tarvel/core/core.h"

namespace irvo::core {
namespace {

// The conversation of this thread's innermost scope. Each thread has its own: nothing is shared.
thread_local std::shared_ptr<const ConversationMark> this_threads_conversation;

}  // namespace

TurnCloudScope::TurnCloudScope(std::shared_ptr<const ConversationMark> conversation)
    : previous_(std::exchange(this_threads_conversation, std::move(conversation))) {}

TurnCloudScope::~TurnCloudScope() {
    this_threads_conversation = std::move(previous_);
}

std::shared_ptr<const ConversationMark> TurnCloudScope::current() {
    return this_threads_conversation;
}

}  // namespace irvo::core
