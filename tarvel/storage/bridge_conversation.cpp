/*
 * Ties an origin and key from a bridge to one conversation per user, and tells whether a
 * conversation's stored origin is something other than kBridgeTelegramOwner. The first function
 * writes the origin when it makes the row; the second reads it back.
 */
#include <stdexcept>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {

BridgeConversation find_or_create_bridge_conversation(UserId user_id, const std::string& origin, const std::string& key,
                                                      const std::string& title) {
    if (origin.empty() || key.empty()) {
        throw std::invalid_argument("a bridge conversation needs an origin and a key");
    }
    DbScope scope = db();
    // Two handlers asking at once make one row: the second insert meets the unique key and finds
    // the first one's row.
    const pqxx::result made = scope.exec(
        "INSERT INTO conversations (user_id, title, created_at, bridge_origin, bridge_key) "
        "VALUES ($1, $2, NOW(), $3, $4) "
        "ON CONFLICT (user_id, bridge_origin, bridge_key) WHERE bridge_key IS NOT NULL DO NOTHING RETURNING id",
        user_id, title, origin, key);
    // RETURNING gives a row only for a real insert, so an empty result means the conversation was
    // already there; it keeps its old title.
    if (!made.empty()) {
        const ConversationId id = made[0][0].as<ConversationId>();
        scope.commit();
        return BridgeConversation{id, true};
    }
    const pqxx::result found =
        scope.exec("SELECT id FROM conversations WHERE user_id = $1 AND bridge_origin = $2 AND bridge_key = $3",
                   user_id, origin, key);
    if (found.empty()) {
        throw std::runtime_error("the conversation of " + origin + " was neither made nor found");
    }
    scope.commit();
    return BridgeConversation{found[0][0].as<ConversationId>(), false};
}

bool holds_outsider_text(DbScope& scope, ConversationId conversation_id) {
    // A null origin makes the first operand false, and false AND null is false, so the bool read
    // below never meets a null. An unknown id gives no row and also reads as false.
    const pqxx::result rows =
        scope.exec("SELECT bridge_origin IS NOT NULL AND bridge_origin <> $2 FROM conversations WHERE id = $1::bigint",
                   conversation_id, std::string(kBridgeTelegramOwner));
    scope.commit();
    return !rows.empty() && rows[0][0].as<bool>();
}

}  // namespace irvo::storage
