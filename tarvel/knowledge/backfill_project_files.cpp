#include <exception>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/files/files.h"
#include "common/log.h"
#include "common/sha256/sha256.h"
#include "common/text/code_points.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::knowledge {
namespace {

// Registrations whose upload is no longer in the project-file index (deleted while the
// registration could not follow).
const std::string kDeleteOrphansSql =
    "DELETE FROM project_files pf WHERE NOT EXISTS (SELECT 1 FROM project_file_index i "
    "WHERE i.project_id = pf.project_id AND i.user_id = pf.user_id AND i.path = '/' || pf.filename) "
    "RETURNING stored_path";

// Uploads (path "/" + name) without a registration, by ascending id from $1.
const std::string kUnregisteredSql =
    "SELECT i.id, i.project_id, i.user_id, i.filename, i.extracted_text FROM project_file_index i "
    "WHERE i.id > $1 AND i.path = '/' || i.filename AND NOT EXISTS (SELECT 1 FROM project_files pf "
    "WHERE pf.project_id = i.project_id AND pf.user_id = i.user_id AND pf.filename = i.filename) "
    "ORDER BY i.id LIMIT $2";

// Registered files that are not ingested (no extract, an extract of other bytes, or chunks left
// without embedding) and not left failed, each with the milliseconds its retry still waits.
const std::string kNotIngestedSql =
    "SELECT pf.id, GREATEST(0, COALESCE(EXTRACT(EPOCH FROM (pf.ingest_retry_at - LOCALTIMESTAMP)) * 1000, 0))::bigint "
    "FROM project_files pf LEFT JOIN project_file_extracts e ON e.project_file_id = pf.id "
    "WHERE pf.id > $1 AND pf.ingest_failures < $3 AND NOT " +
    std::string(kIngestedSql) + " ORDER BY pf.id LIMIT $2";

// Whether an index row's text is what an older index made of a file that is no text: its bytes
// decoded with a replacement character for each byte that is not UTF-8, so that more than one
// character in ten of its start is U+FFFD (the measure that tells binary bytes from text).
constexpr std::size_t kBinaryTestBytes = 64 * 1024;  // of the text's start
bool is_decoded_binary(std::string_view text) {
    const std::string_view sample = utf8_prefix_within(text, kBinaryTestBytes);
    std::size_t characters = 0;
    std::size_t replaced = 0;
    for (std::size_t pos = 0; pos < sample.size();) {
        if (next_code_point(sample, pos) == U'\uFFFD') ++replaced;
        ++characters;
    }
    return replaced * 10 > characters;
}

// Registers the uploads that have only their index row; answers how many. One whose text shows
// it was no text is left out: nothing of it is embedded.
std::int64_t register_index_rows(const std::function<bool()>& stopped) {
    std::int64_t registered = 0;
    std::int64_t after = 0;
    while (!stopped()) {
        pqxx::result rows;
        {
            storage::DbScope scope = storage::db();
            rows = scope.exec(kUnregisteredSql, after, kBackfillBatch);
        }
        if (rows.empty()) break;
        for (const pqxx::row& row : rows) {
            after = row[0].as<std::int64_t>();
            const auto project_id = row[1].as<ProjectId>();
            const auto user_id = row[2].as<UserId>();
            const std::string filename = field_text(row[3]);
            if (!is_plain_file_name(filename) || services::is_media_file_name(filename)) continue;
            try {
                // Its bytes are gone; its text is what is left of it.
                const std::string text = field_text(row[4]);
                if (is_decoded_binary(text)) continue;
                const std::filesystem::path copy = write_text_copy(user_id, project_id, filename, text);
                upsert_project_file_row(user_id, project_id, filename, copy.string(),
                                        static_cast<std::int64_t>(text.size()), sha256_hex(text));
                ++registered;
            } catch (const std::exception& failure) {
                log_line("[PROJECT INGEST] failed: " + filename + " " + debug_text(failure));
            }
        }
    }
    return registered;
}

}  // namespace

void backfill_project_files(ProjectFileIngestion& ingestion, const IngestionRetry& retry,
                            const std::function<void(std::int64_t, std::chrono::milliseconds)>& queue_after,
                            const std::function<bool()>& stopped) {
    try {
        pqxx::result orphans;
        {
            storage::DbScope scope = storage::db();
            orphans = scope.exec(kDeleteOrphansSql);
            scope.commit();
        }
        for (const pqxx::row& row : orphans) {
            remove_project_copy(field_text(row[0]));
        }
        const std::int64_t registered = register_index_rows(stopped);

        std::int64_t queued = 0;
        std::int64_t after = 0;
        while (!stopped()) {
            pqxx::result rows;
            {
                storage::DbScope scope = storage::db();
                rows = scope.exec(kNotIngestedSql, after, kBackfillBatch, retry.attempts);
            }
            if (rows.empty()) break;
            for (const pqxx::row& row : rows) {
                after = row[0].as<std::int64_t>();
                queue_after(after, std::chrono::milliseconds(row[1].as<std::int64_t>()));
                ++queued;
            }
            ingestion.wait_until_idle();
        }
        if (!orphans.empty() || registered > 0 || queued > 0) {
            log_line("[PROJECT INGEST] start-up: " + std::to_string(orphans.size()) + " forgotten, " +
                     std::to_string(registered) + " registered from the index, " + std::to_string(queued) + " queued");
        }
    } catch (const std::exception& failure) {
        log_line("[PROJECT INGEST] start-up failed: " + debug_text(failure));
    } catch (...) {
        log_line("[PROJECT INGEST] start-up failed: unknown failure");
    }
}

}  // namespace irvo::knowledge
