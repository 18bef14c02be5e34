#pragma once

#include <cstdint>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

// What the readers of a conversation's whole message list share: the rows as stored, and how
// their list columns read.
namespace irvo::storage {

// Every message of the conversation, oldest first: id, role, content, attachments, citations,
// created_at, read on a connection of its own that is closed before the rows are returned.
pqxx::result read_message_rows(std::int64_t conversation_id);

// A JSONB list column; null and empty values read as [].
Json json_list_column(const pqxx::field& field);

}  // namespace irvo::storage
