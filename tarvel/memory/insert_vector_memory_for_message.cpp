#include <exception>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/py_repr.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

// The `vector` text form of an embedding, every number at full precision: "[0.25,-1.5e-05]".
std::string vector_literal(const Embedding& vector) {
    std::string text = "[";
    for (std::size_t i = 0; i < vector.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += float_repr(vector[i]);
    }
    text += ']';
    return text;
}

// Stores one chunk's row while conversation `conversation_id` is `user_id`'s, in the statement that
// finds it (storage::from_conversation_for_share). False when the conversation is gone.
bool insert_chunk(storage::DbScope& scope, UserId user_id, ConversationId conversation_id, MessageId message_id,
                  int chunk_index, const std::string& chunk_text, const Embedding& vector,
                  const std::string& visibility, std::optional<std::int64_t> firm_id) {
    static const std::string sql =
        "INSERT INTO vector_memory (user_id, conversation_id, message_id, chunk_index, chunk_text, embedding, "
        "visibility, firm_id) SELECT $1::bigint, id, $3::bigint, $4::int, $5::text, $6::vector, $7::text, $8::bigint " +
        storage::from_conversation_for_share("$2", "$1");
    const std::string embedding = vector_literal(vector);
    const pqxx::result inserted =
        firm_id ? scope.exec(sql, user_id, conversation_id, message_id, chunk_index, chunk_text, embedding, visibility,
                             *firm_id)
                : scope.exec(sql, user_id, conversation_id, message_id, chunk_index, chunk_text, embedding, visibility,
                             nullptr);
    scope.commit();
    return inserted.affected_rows() > 0;
}

}  // namespace

void insert_vector_memory_for_message(const storage::ConversationWatch& conversation, MessageId message_id,
                                      std::string_view content, const std::string& role,
                                      std::optional<std::int64_t> firm_id, const std::string& visibility) {
    const std::string text = trim(decode_utf8_replace(content));
    if (text.empty()) {
        return;
    }
    const auto least = static_cast<std::size_t>(role == "user" ? MIN_VECTOR_USER_CHARS : MIN_VECTOR_CHARS);
    if (cp_length(text) < least) {
        return;
    }

    const LeadingChunks chunks = leading_chunks(text, CHUNK_TOKEN_SIZE, CHUNK_OVERLAP, kMaxVectorChunksPerMessage);
    if (chunks.more) {
        // The line names the limit as it has always been printed.
        log_line("[VEC] message " + std::to_string(message_id.value()) + ": vector memory for its first " +
                 std::to_string(chunks.texts.size()) +
                 " chunks only (MAX_VECTOR_CHUNKS_PER_MESSAGE = " + std::to_string(kMaxVectorChunksPerMessage) + ")");
    }
    const std::string stored_visibility = decode_utf8_replace(visibility);

    const UserId user_id = conversation.user_id();
    const ConversationId conversation_id = conversation.conversation_id();
    // The message's text goes to the cloud only while its conversation is there: its watch is
    // looked at before each batch and while the batch is asked, and each row's store finds the
    // conversation or not.
    bool gone = false;  // a row's store found it gone
    // Asked on the request's own watch thread too: it only reads.
    const auto stopped = [&] { return gone || conversation.deleted(); };
    // The chunks' vectors are asked for in batches; a database connection is held only while a
    // batch's rows are stored, never while the cloud is asked. A chunk without a vector is
    // skipped, its index kept.
    const bool asked_all = embed_in_batches(
        chunks.texts, {kEmbeddingBatchTexts},
        [&](const std::vector<std::size_t>& positions, std::vector<Embedding>& vectors) {
            if (vectors.empty()) return;  // the failure is printed
            storage::DbScope scope = storage::db();
            for (std::size_t k = 0; k < positions.size() && !gone; ++k) {
                const std::size_t i = positions[k];
                if (vectors[k].empty()) continue;
                try {
                    gone = !insert_chunk(scope, user_id, conversation_id, message_id, static_cast<int>(i),
                                         chunks.texts[i], vectors[k], stored_visibility, firm_id);
                } catch (const std::exception& error) {
                    log_line("!! DB INSERT ERROR: " + one_line(error.what()));
                    scope.rollback();
                }
            }
        },
        stopped);
    if (gone || !asked_all) {
        log_line("[VEC] conversation " + std::to_string(conversation_id.value()) +
                 " was deleted: no vector memory stored for message " + std::to_string(message_id.value()));
    }
}

}  // namespace irvo::memory
