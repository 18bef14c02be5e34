/*
 * Tells the watches of a conversation that it is being deleted. deleting() marks them, and a
 * delete_ended() must follow each such call; it clears the marks when the commit failed. One mutex
 * guards the watches and the open deletes.
 */
#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

void ConversationWatches::add(ConversationWatch& watch) {
    const Key key(watch.user_id(), watch.conversation_id());
    std::lock_guard lock(mutex_);
    watches_.emplace(key, &watch);
    // A watch added while a delete is open missed the marking pass of deleting(), so it is marked
    // here.
    if (deleting_.contains(key)) watch.set_deleted(true);
}

void ConversationWatches::remove(ConversationWatch& watch) {
    std::lock_guard lock(mutex_);
    auto [it, end] = watches_.equal_range(Key(watch.user_id(), watch.conversation_id()));
    for (; it != end; ++it) {
        // Several watches can share a key, so the address picks the right one.
        if (it->second == &watch) {
            watches_.erase(it);
            return;
        }
    }
}

void ConversationWatches::deleting(UserId user_id, ConversationId conversation_id) {
    const Key key(user_id, conversation_id);
    std::lock_guard lock(mutex_);
    deleting_.insert(key);
    auto [it, end] = watches_.equal_range(key);
    for (; it != end; ++it) it->second->set_deleted(true);
}

void ConversationWatches::delete_ended(UserId user_id, ConversationId conversation_id, bool committed) {
    const Key key(user_id, conversation_id);
    std::lock_guard lock(mutex_);
    // Needs an earlier deleting() for this key: erase must not be given end().
    deleting_.erase(deleting_.find(key));
    // The marks stay after a commit, or while another delete of this conversation is open.
    if (committed || deleting_.contains(key)) return;
    auto [it, end] = watches_.equal_range(key);
    for (; it != end; ++it) it->second->set_deleted(false);
}

}  // namespace irvo::storage
