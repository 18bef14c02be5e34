#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "backend/storage/storage.h"
#include "common/http/body_text.h"

// What the conversation routes share: reading text values of a request body and the ownership
// lookup of a conversation.
namespace irvo::storage {

using irvo::body_text;

// The conversation title of a create or rename body: `title` trimmed, `fallback` when empty.
// Throws HttpError 400 as body_text does, and for a title longer than the column's 255 characters.
std::string conversation_title(const Json& body, const std::string& fallback);

// Whether a conversation with id `cid` belongs to `user_id`, looked up on `scope`.
bool owns_conversation(DbScope& scope, std::int64_t cid, std::int64_t user_id);

}  // namespace irvo::storage
