/*
 * Records a failed ingestion and works out how long to wait before the next try. One statement
 * raises the failure count, stores the error and sets the retry time; a second copies the outcome
 * into the metadata of the file's index row. Both are committed together, so the count and the
 * shown status don't drift apart. The result is the wait, or nothing when the row is gone or the
 * attempts are used up.
 */
#include <cmath>

#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/utf8_decode.h"

namespace irvo::knowledge {
namespace {

// One more failure; the next attempt after first_wait x kRetryWaitFactor^(failures before this
// one), or none once the attempts are used up.
const std::string kRecordSql =
    "UPDATE project_files SET ingest_failures = ingest_failures + 1, ingest_error = $2, "
    "ingest_retry_at = CASE WHEN ingest_failures + 1 < $3 "
    "THEN LOCALTIMESTAMP + $4::double precision * power(" +
    std::to_string(kRetryWaitFactor) +
    ", ingest_failures) * interval '1 millisecond' END "
    "WHERE id = $1 RETURNING ingest_failures, project_id, user_id, filename";

// COALESCE matters because jsonb_set on a NULL metadata would give NULL and lose the status. Other
// metadata keys are kept.
const std::string kShowSql =
    "UPDATE project_file_index SET metadata = jsonb_set(COALESCE(metadata, '{}'::jsonb), '{ingestion}', $4::jsonb) "
    "WHERE project_id = $1 AND user_id = $2 AND path = '/' || $3";

}  // namespace

std::optional<std::chrono::milliseconds> record_ingestion_failure(std::int64_t project_file_id,
                                                                  const std::string& reason,
                                                                  const IngestionRetry& retry) {
    const std::string error = decode_utf8_replace(reason);
    storage::DbScope scope = storage::db();
    const pqxx::result rows =
        scope.exec(kRecordSql, project_file_id, error, retry.attempts, static_cast<double>(retry.first_wait.count()));
    if (rows.empty()) {
        return std::nullopt;  // forgotten meanwhile
    }
    const int failures = rows[0][0].as<int>();
    const std::string filename = field_text(rows[0][3]);
    // The count is the one after the increment, so this agrees with the CASE in the update: with 3
    // attempts, failures 1 and 2 set a retry time, and 3 leaves it NULL.
    const bool left_failed = failures >= retry.attempts;
    const Json shown{{"status", left_failed ? "failed" : "retrying"}, {"error", error}, {"attempts", failures}};
    scope.exec(kShowSql, rows[0][1].as<std::int64_t>(), rows[0][2].as<std::int64_t>(), filename, dumps_compact(shown));
    scope.commit();
    if (left_failed) {
        log_line("[PROJECT INGEST] left failed after " + std::to_string(failures) + " attempts: " + filename + " " +
                 error);
        return std::nullopt;
    }
    // Mirrors the SQL, where ingest_failures is still the old count; hence the minus one. The
    // first failure waits first_wait, the third first_wait times the factor squared.
    const auto wait = std::chrono::milliseconds(static_cast<std::int64_t>(
        static_cast<double>(retry.first_wait.count()) * std::pow(static_cast<double>(kRetryWaitFactor), failures - 1)));
    log_line("[PROJECT INGEST] " + filename + ": attempt " + std::to_string(failures) + " of " +
             std::to_string(retry.attempts) + " failed, tried again in " + std::to_string(wait.count() / 1000) + " s");
    return wait;
}

}  // namespace irvo::knowledge
