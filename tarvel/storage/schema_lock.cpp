#include <exception>
#include <string>

#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {

SchemaLock::~SchemaLock() {
    scope_.rollback();
    try {
        scope_.exec("SELECT pg_advisory_unlock($1::int, $2::int)", kStoreLockClass, kSchemaLockKey);
        scope_.commit();
    } catch (const std::exception& error) {
        // The lock then goes with the connection, once its database process has ended.
        scope_.rollback();
        log_line("[DB] Could not give back the schema lock: " + one_line(error.what()));
    }
}

}  // namespace irvo::storage
