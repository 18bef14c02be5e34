/*
 * Takes a PostgreSQL advisory lock keyed by a hash of both ids; commit or rollback releases it.
 */
#include "tarvel/knowledge/knowledge.h"
#include "common/db/db_scope.h"

namespace irvo::knowledge {

void hold_project_registrations(storage::DbScope& con, UserId user_id, ProjectId project_id) {
    con.exec("SELECT pg_advisory_xact_lock(hashtextextended('project_files ' || $1::text || ' ' || $2::text, 0))",
             project_id, user_id);
}

}  // namespace irvo::knowledge
