#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tarvel/storage/storage.h"
#include "common/http/body_text.h"

// What the conversation routes share: reading text values of a request body and the ownership
// lookup of a conversation.
namespace irvo::storage {

using irvo::body_text;

// The conversation title of a create or rename body: `title` trimmed, `fallback` when empty.
// Throws HttpError 400 as body_text does, and for a title longer than the column's 255 characters.
std::string conversation_title(const Json& body, const std::string& fallback);

// How owns_conversation holds the conversation row it finds until `scope` commits or rolls back.
enum class RowLock {
    none,
    // FOR UPDATE: the row is about to be deleted. Message inserts into the conversation
    // (insert_owned_message) wait for the deletion and then find no conversation.
    for_update,
};

// Whether a conversation with id `cid` belongs to `user_id`, looked up on `scope`. Any id fits:
// one that the id column cannot hold names no conversation.
bool owns_conversation(DbScope& scope, UserId user_id, ConversationId cid, RowLock lock = RowLock::none);

}  // namespace irvo::storage
