#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {

void build_deferred_indexes() {
    const std::string name = kTrigramIndexName;
    try {
        // Outside a transaction, as a concurrent build must run: writers go on meanwhile.
        pqxx::connection connection(connection_string(database_name()));
        pqxx::nontransaction statements(connection);
        const pqxx::result found = statements.exec_params(std::string(kIndexStatesSql) + " AND c.relname = $1", name);
        const IndexState state =
            found.empty() ? IndexState::missing : (found[0][1].as<bool>() ? IndexState::valid : IndexState::invalid);
        // Without pg_trgm init_db has told why there is no index.
        if (state == IndexState::valid ||
            statements.exec("SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm'").empty()) {
            return;
        }

        log_line("[DB] Building the trigram index of the keyword search over all memory beside the server, once");
        const auto start = std::chrono::steady_clock::now();
        if (state == IndexState::invalid) {
            statements.exec("DROP INDEX CONCURRENTLY IF EXISTS " + name);
        }
        statements.exec("CREATE INDEX CONCURRENTLY IF NOT EXISTS " + name + " " + kTrigramIndexOn);
        // How often a pattern matches is estimated from statistics of lower(chunk_text), which the
        // table has once analyzed with the index in place.
        statements.exec("ANALYZE vector_memory");
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        log_line(std::string("[DB] The keyword search over all memory has its trigram index (built in ") + seconds +
                 " s)");
    } catch (const std::exception& error) {
        log_line("[DB] Failed to build the trigram index of the keyword search over all memory: " +
                 one_line(error.what()));
    }
}

}  // namespace irvo::storage
