#pragma once

#include <cstdint>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/ids/ids.h"

// What the readers of a conversation's message list share: its pages, a message's content whole
// or in slices, and how the list columns read.
namespace irvo::storage {

// The page of the conversation's messages that follows the message `after_id` (MessageId{}: from
// the first), in the order of their ids: the rows up to kMessagePageBytes of content and list
// columns (the first always) and at most kMessagePageRows of them. Columns: id, role, content,
// attachments, citations, created_at as stored, except that the content of a
// message longer than kMessagePageBytes is left null (read it with read_message_content or
// read_content_slice; such a message is alone in its page); content_bytes, its length in bytes;
// version, the row's version (it changes with every change of the row); last_page, true when no
// message follows.
pqxx::result read_message_page(DbScope& scope, ConversationId conversation_id, MessageId after_id);

// The message's content (one column, content); no row when the message is gone.
pqxx::result read_message_content(DbScope& scope, MessageId message_id);

// `chars` characters of the message's content from the character `from` (counted from 1), as
// slice; with `with_single_byte`, also single_byte: whether each of its characters is one byte
// (else null). No row when the message is gone.
pqxx::result read_content_slice(DbScope& scope, MessageId message_id, std::int64_t from, std::int64_t chars,
                                bool with_single_byte);

// A JSONB list column; null and empty values read as [].
Json json_list_column(const pqxx::field& field);

}  // namespace irvo::storage
