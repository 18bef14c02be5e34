#include <string>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {
namespace {

// Key of the transaction-level advisory lock that makes the creation of the local user single
// within one database ("irvoloca" in ASCII).
constexpr std::int64_t kLocalUserLockKey = 0x6972766f6c6f6361;

// The local user's e-mail column must hold a unique value; nothing reads it.
const std::string kLocalUserEmail = "local-user@irvo.local";

}  // namespace

UserId ensure_local_user_id() {
    if (const std::optional<UserId> existing = get_or_create_local_user()) {
        return *existing;
    }
    DbScope scope = db();
    return ensure_local_user_id(scope);
}

UserId ensure_local_user_id(DbScope& scope) {
    if (const std::optional<UserId> existing = get_or_create_local_user(scope)) {
        return *existing;
    }

    // Held until the commit (or the close of the scope): a second creator waits here and then
    // finds the rows the first one committed.
    scope.exec("SELECT pg_advisory_xact_lock($1)", kLocalUserLockKey);
    const pqxx::result settings = scope.exec("SELECT user_id FROM local_settings ORDER BY id LIMIT 1");
    if (!settings.empty()) {
        scope.commit();  // gives the lock back: the caller may go on with the connection
        return settings[0]["user_id"].as<UserId>();
    }

    UserId user_id;
    const pqxx::result users = scope.exec("SELECT id FROM users ORDER BY id LIMIT 1");
    if (!users.empty()) {
        user_id = users[0]["id"].as<UserId>();
    } else {
        user_id =
            scope.exec("INSERT INTO users (email) VALUES ($1) RETURNING id", kLocalUserEmail)[0]["id"].as<UserId>();
    }
    // A settings row that an upsert created for this user meanwhile stays as it is.
    scope.exec("INSERT INTO local_settings (user_id) VALUES ($1) ON CONFLICT (user_id) DO NOTHING", user_id);
    scope.commit();
    return user_id;
}

}  // namespace irvo::storage
