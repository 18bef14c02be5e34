#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {
namespace {

// How long the shutdown waits for a cancelled build to end.
constexpr std::chrono::seconds kBuildStopWait{10};
// How often the database looks whether a build's connection is still there.
constexpr std::chrono::seconds kConnectionCheckEvery{1};

// The build under way, by the server process of its connection, and the last build the shutdown
// cancelled: the build's thread and the shutdown's touch it.
struct RunningBuild {
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<int> backend_pid;    // guarded by mutex
    std::optional<int> cancelled_pid;  // guarded by mutex
};

RunningBuild& running_build() {
    static RunningBuild build;
    return build;
}

// Marks the build of the server process `pid` as under way for its life.
class BuildRegistration {
public:
    explicit BuildRegistration(int pid) {
        RunningBuild& build = running_build();
        std::lock_guard lock(build.mutex);
        build.backend_pid = pid;
        build.cancelled_pid.reset();
    }
    BuildRegistration(const BuildRegistration&) = delete;
    BuildRegistration& operator=(const BuildRegistration&) = delete;
    ~BuildRegistration() {
        RunningBuild& build = running_build();
        {
            std::lock_guard lock(build.mutex);
            build.backend_pid.reset();
        }
        build.ended.notify_all();
    }
};

// Whether the shutdown cancelled the build of the server process `pid`.
bool cancelled_by_shutdown(std::optional<int> pid) {
    RunningBuild& build = running_build();
    std::lock_guard lock(build.mutex);
    return pid && build.cancelled_pid == pid;
}

}  // namespace

void build_deferred_indexes() {
    const std::string name = kTrigramIndexName;
    std::optional<int> own_pid;
    try {
        // Outside a transaction, as a concurrent build must run: writers go on meanwhile.
        pqxx::connection connection(connection_string(database_name()));
        pqxx::nontransaction statements(connection);
        // A build whose server went away without a word (killed) is ended by the database too:
        // it checks every kConnectionCheckEvery that the connection is still there (PostgreSQL 14 and
        // later).
        try {
            statements.exec("SET client_connection_check_interval = '" + std::to_string(kConnectionCheckEvery.count()) +
                            "s'");
        } catch (const pqxx::sql_error&) {
        }
        const auto state_now = [&] {
            const pqxx::result found =
                statements.exec_params(std::string(kIndexStatesSql) + " AND c.relname = $1", name);
            return found.empty() ? IndexState::missing
                                 : (found[0][1].as<bool>() ? IndexState::valid : IndexState::invalid);
        };
        // Without pg_trgm init_db has told why there is no index.
        if (state_now() == IndexState::valid ||
            statements.exec("SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm'").empty()) {
            return;
        }
        // One server builds; an invalid index another one holds the lock for is its build under way.
        if (!statements.exec(kTryTrigramBuildLockSql)[0][0].as<bool>()) {
            log_line(kTrigramBuiltElsewhereLine);
            return;
        }
        const IndexState state = state_now();  // the other server may have just finished
        if (state == IndexState::valid) return;
        own_pid = connection.backendpid();
        const BuildRegistration registration(*own_pid);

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
        if (cancelled_by_shutdown(own_pid)) {
            log_line("[DB] The trigram index build stopped with the server; the next start builds it again");
            return;
        }
        log_line("[DB] Failed to build the trigram index of the keyword search over all memory: " +
                 one_line(error.what()));
    }
}

void stop_deferred_index_build() {
    RunningBuild& build = running_build();
    std::unique_lock lock(build.mutex);
    if (!build.backend_pid) return;
    const int pid = *build.backend_pid;
    build.cancelled_pid = pid;
    lock.unlock();
    try {
        // Ends the build's statement in the database, which would otherwise go on for a server
        // that is gone and hold the next start's statements on the table until it is done.
        pqxx::connection connection(connection_string(database_name()));
        pqxx::nontransaction statements(connection);
        statements.exec_params("SELECT pg_cancel_backend($1)", pid);
    } catch (const std::exception& error) {
        log_line("[DB] Could not stop the trigram index build: " + one_line(error.what()));
        return;
    }
    lock.lock();
    build.ended.wait_for(lock, kBuildStopWait, [&build] { return !build.backend_pid; });
}

}  // namespace irvo::storage
