#include <exception>
#include <stdexcept>
#include <string>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/utf8_decode.h"

namespace irvo::storage {
namespace {

constexpr std::string_view kNothingOfTheMessageStored = "Nothing of the message was stored.";

// What the saver answers for the message, inside its transaction. Its refusals end the store
// (nothing is committed, and the saver leaves no file behind), and so does any other failure to
// write the attachments, told with its cause: a full disk as 507, anything else (a read-only file
// system, a folder the server may not write or that is a file) as 500.
Json save_with_message(const AttachmentSaver& save, ConversationId conversation_id, MessageId message_id,
                       const Json& attachments) {
    try {
        return save.save(conversation_id, message_id, attachments);
    } catch (const HttpError&) {
        throw;
    } catch (const std::exception& failure) {
        log_line("WARN: failed to persist message attachments: " + decode_utf8_replace(failure.what()));
        throw unwritten_answer("The attachments", failure, kNothingOfTheMessageStored);
    } catch (...) {
        log_line("WARN: failed to persist message attachments: unknown error");
        throw unwritten_answer("The attachments", std::runtime_error("unknown error"), kNothingOfTheMessageStored);
    }
}

}  // namespace

std::optional<OwnedMessage> insert_owned_message(UserId user_id, ConversationId conversation_id,
                                                 const std::string& role, const std::string& content,
                                                 const Json& attachments, const AttachmentSaver& save) {
    static const std::string sql =
        "INSERT INTO messages (conversation_id, user_id, role, content, attachments) "
        "SELECT id, $2::bigint, $3::text, $4::text, '[]'::jsonb " +
        from_conversation_for_share("$1", "$2") + " RETURNING id";
    DbScope scope = db();
    const pqxx::result rows = scope.exec(sql, conversation_id, user_id, role, content);
    if (rows.empty()) {
        return std::nullopt;
    }
    OwnedMessage stored{rows[0]["id"].as<MessageId>()};
    if (!save.save && json_truthy(attachments)) {
        if (!attachments.is_array()) throw std::invalid_argument("attachments must be a list");
        stored.attachments = attachments;  // records of files already written: kept as given
    } else if (save.save && attachments.is_array() && !attachments.empty()) {
        // Saved before the row is committed: a refusal or a full disk leaves no message behind
        // without the files it was sent with.
        stored.attachments = save_with_message(save, conversation_id, stored.id, attachments);
    }
    // Files that no stored message names go again: the transaction failed after they were written.
    const auto discard_files = [&] {
        if (!stored.attachments.empty() && save.discard) save.discard(conversation_id, stored.id, stored.attachments);
    };
    bool committing = false;
    try {
        if (!stored.attachments.empty()) {
            scope.exec("UPDATE messages SET attachments = $1::jsonb WHERE id = $2 AND conversation_id = $3",
                       dumps_ascii(stored.attachments), stored.id, conversation_id);
        }
        committing = true;
        scope.commit();
    } catch (const pqxx::broken_connection&) {
        // Lost during the commit, the message may be stored: its files stay with it.
        if (!committing) discard_files();
        throw;
    } catch (...) {
        discard_files();
        throw;
    }
    return stored;
}

}  // namespace irvo::storage
