/*
 * Takes a session-level PostgreSQL advisory lock, so that one server at a time brings the database
 * up to date. A first attempt returns at once; only when another session holds the lock does the
 * code log a line and wait under a time limit. Both ways commit before handing out the SchemaLock.
 */
#include <stdexcept>
#include <string>

#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {

// `most` must be above zero: PostgreSQL reads a lock_timeout of 0 as no limit.
SchemaLock take_schema_lock(DbScope& scope, std::chrono::seconds most) {
    const bool taken =
        scope.exec("SELECT pg_try_advisory_lock($1::int, $2::int)", kStoreLockClass, kSchemaLockKey)[0][0].as<bool>();
    scope.commit();
    if (taken) return SchemaLock(scope);
    log_line("[DB] Another server is bringing this database up to date; waiting for it (at most " +
             std::to_string(most.count()) + " s)");
    try {
        // A session's lock outlives the transaction that took it.
        scope.exec("SET LOCAL lock_timeout = '" + std::to_string(most.count()) + "s'");
        scope.exec("SELECT pg_advisory_lock($1::int, $2::int)", kStoreLockClass, kSchemaLockKey);
        scope.commit();
        return SchemaLock(scope);
    } catch (const pqxx::sql_error& error) {
        // The failed statement has aborted the transaction, so it is ended before either throw.
        scope.rollback();
        if (error.sqlstate() != "55P03") throw;  // lock_not_available: the wait ran out
        throw std::runtime_error("Another server has been bringing this database up to date for longer than the " +
                                 std::to_string(most.count()) + " s a start waits for it: " + one_line(error.what()));
    }
}

}  // namespace irvo::storage
