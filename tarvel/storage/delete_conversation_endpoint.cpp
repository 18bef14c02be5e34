#include <exception>
#include <vector>

#include "tarvel/storage/message_rows.h"
#include "tarvel/storage/route_inputs.h"
#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

void delete_conversation_endpoint(std::int64_t cid, const AttachmentSaver& attachments) {
    const UserId user_id = ensure_local_user_id();

    std::vector<SavedAttachments> files;
    {
        DbScope scope = db();
        // The row lock makes a write into this conversation (from_conversation_for_share) either
        // finish first (what it wrote is then deleted below) or wait and find the conversation gone.
        if (!owns_conversation(scope, user_id, ConversationId{cid}, RowLock::for_update)) {
            return;
        }
        // The attachment records of the messages deleted: their files go once the rows have.
        const pqxx::result deleted = scope.exec(
            "WITH gone AS (DELETE FROM messages WHERE conversation_id = $1 RETURNING id, attachments) "
            "SELECT id, attachments FROM gone "
            "WHERE jsonb_typeof(attachments) = 'array' AND attachments <> '[]'::jsonb",
            cid);
        for (const pqxx::row& row : deleted) {
            files.push_back({row["id"].as<MessageId>(), json_list_column(row["attachments"])});
        }
        // The summary belongs to the conversation memory; failing to remove it must not keep the
        // conversation. The savepoint keeps the transaction usable after such a failure.
        scope.exec("SAVEPOINT drop_summary");
        try {
            scope.exec("DELETE FROM conversation_summaries WHERE conversation_id = $1", cid);
            scope.exec("RELEASE SAVEPOINT drop_summary");
        } catch (const std::exception&) {
            scope.exec("ROLLBACK TO SAVEPOINT drop_summary");
        }
        scope.exec("DELETE FROM conversations WHERE id = $1::bigint AND user_id = $2", cid, user_id);
        // The conversation's running turns send and store nothing more: told before the commit (a
        // turn that waits for this transaction's row lock goes on as it commits), and told again
        // that it is there when the commit fails.
        conversation_watches().deleting(user_id, ConversationId{cid});
        try {
            scope.commit();
        } catch (...) {
            conversation_watches().delete_ended(user_id, ConversationId{cid}, false);
            throw;
        }
        conversation_watches().delete_ended(user_id, ConversationId{cid}, true);
    }
    // Only now: a delete that failed before its commit keeps every file its messages name.
    if (attachments.discard_conversation) attachments.discard_conversation(ConversationId{cid}, files);
}

}  // namespace irvo::storage
