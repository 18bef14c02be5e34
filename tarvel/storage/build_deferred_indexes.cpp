#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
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

// How long the shutdown waits for a cancelled build (or wait for another server's build) to end;
// past it the shutdown goes on, and the database ends the build once the server is gone.
constexpr std::chrono::seconds kBuildStopWait{10};
// How often the database looks whether a build's connection is still there, and how often the
// shutdown asks it again to cancel a build that goes on.
constexpr std::chrono::seconds kConnectionCheckEvery{1};

constexpr const char* kBuildStoppedLine =
    "[DB] The trigram index build stopped with the server; the next start builds it again";
constexpr const char* kWaitStoppedLine =
    "[DB] The wait for another server's trigram index build stopped with the server; the next start sees to the "
    "index";
constexpr const char* kAnalyzeStoppedLine =
    "[DB] The keyword search over all memory has its trigram index; the statistics for it stopped with the server, "
    "and the table's next analyze gathers them";

// What the run of build_deferred_indexes does: the shutdown's line for it depends on it.
// `analyzing`: the index is built and valid, the table's statistics for it are being gathered.
enum class Step { checking, waiting, building, analyzing };

// The run of build_deferred_indexes under way (the server makes one): its thread and the
// shutdown's touch it.
struct RunningBuild {
    std::mutex mutex;
    std::condition_variable ended;
    bool under_way = false;          // guarded by mutex: true until the run's last line is written
    Step step = Step::checking;      // guarded by mutex
    std::optional<int> backend_pid;  // guarded by mutex: the server process of the run's connection
    // guarded by mutex: the shutdown stops the run, or keeps one that has not begun from beginning;
    // cleared as a run ends
    bool stopping = false;
    std::condition_variable stop_asked;  // notified when `stopping` is set
    bool stop_told = false;              // guarded by mutex: the line of the stop is written
    std::function<void()> before_statistics;  // guarded by mutex: before_trigram_statistics_for_tests
};

RunningBuild& running_build() {
    static RunningBuild build;
    return build;
}

// Writes the line of a run that the shutdown stopped, once; a run stopped while it only looked
// at the index has begun nothing and gets none. Called with the mutex held.
void tell_stopped(RunningBuild& build) {
    if (build.stop_told || build.step == Step::checking) return;
    build.stop_told = true;
    switch (build.step) {
        case Step::waiting:
            log_line(kWaitStoppedLine);
            break;
        case Step::building:
            log_line(kBuildStoppedLine);
            break;
        case Step::analyzing:
            log_line(kAnalyzeStoppedLine);
            break;
        case Step::checking:
            break;
    }
}

// Marks the run as under way for its life, its last line included; a run that the shutdown's stop
// came before does not begin. Either way the run's end clears the stop.
class RunUnderWay {
public:
    RunUnderWay() {
        RunningBuild& build = running_build();
        std::lock_guard lock(build.mutex);
        if (build.stopping) return;
        began_ = true;
        build.under_way = true;
        build.step = Step::checking;
        build.backend_pid.reset();
        build.stop_told = false;
    }
    RunUnderWay(const RunUnderWay&) = delete;
    RunUnderWay& operator=(const RunUnderWay&) = delete;
    ~RunUnderWay() {
        RunningBuild& build = running_build();
        {
            std::lock_guard lock(build.mutex);
            build.under_way = false;
            build.stopping = false;
        }
        build.ended.notify_all();
    }

    // False when the shutdown had stopped the server before the run came.
    bool began() const { return began_; }

private:
    bool began_ = false;
};

// Names the server process of the run's connection to the shutdown while the connection is open.
class RunBackend {
public:
    explicit RunBackend(int pid) {
        RunningBuild& build = running_build();
        std::lock_guard lock(build.mutex);
        build.backend_pid = pid;
    }
    RunBackend(const RunBackend&) = delete;
    RunBackend& operator=(const RunBackend&) = delete;
    ~RunBackend() {
        RunningBuild& build = running_build();
        std::lock_guard lock(build.mutex);
        build.backend_pid.reset();
    }
};

// The run goes on to `step`; false (with the stop's line) when the shutdown stops it.
bool enter(Step step) {
    RunningBuild& build = running_build();
    std::lock_guard lock(build.mutex);
    // The index is in place once the statistics are next: a stop that came as the build ended says
    // so, not that the build stopped.
    if (step == Step::analyzing) build.step = step;
    if (build.stopping) {
        tell_stopped(build);
        return false;
    }
    build.step = step;
    return true;
}

// Waits at most `most` for the trigram build lock that another server holds, and takes it (true);
// says so when the wait runs out, and when the shutdown stops it (false). The wait ends when the other server's
// build ends: a server killed during its build holds the lock until the database has ended its
// backend. The lock is tried every kConnectionCheckEvery, each try one short statement outside a
// transaction, and between tries the connection holds no snapshot: the other server's concurrent
// build waits in its last phase for every older snapshot, so a wait inside a statement would wait
// for that build while the build waits for it, and the database would end one of them as a
// deadlock. Between tries the wait waits for the shutdown's stop.
bool wait_for_build_lock(pqxx::nontransaction& statements, std::chrono::seconds most) {
    RunningBuild& build = running_build();
    const auto deadline = std::chrono::steady_clock::now() + most;
    for (;;) {
        {
            std::unique_lock lock(build.mutex);
            const auto next_try = std::min(deadline, std::chrono::steady_clock::now() + kConnectionCheckEvery);
            if (build.stop_asked.wait_until(lock, next_try, [&build] { return build.stopping; })) {
                tell_stopped(build);
                return false;
            }
        }
        if (statements.exec(kTryTrigramBuildLockSql)[0][0].as<bool>()) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            log_line(
                "[DB] Another server has been building the trigram index of the keyword search over all memory "
                "for longer than the " +
                std::to_string(most.count()) + " s this one waits for it; the next start sees to the index");
            return false;
        }
    }
}

// Builds the trigram index when it is missing or invalid, or waits for the build of the server that
// holds the build lock and then builds it when that build stopped short. Throws on a failure.
void see_to_trigram_index(std::chrono::seconds wait_most) {
    const std::string name = kTrigramIndexName;
    // Outside a transaction, as a concurrent build must run: writers go on meanwhile.
    pqxx::connection connection(connection_string(database_name()));
    pqxx::nontransaction statements(connection);
    const RunBackend backend(connection.backendpid());
    // A build whose server went away without a word (killed) is ended by the database too: it
    // checks every kConnectionCheckEvery that the connection is still there (PostgreSQL 14 and
    // later).
    try {
        statements.exec("SET client_connection_check_interval = '" + std::to_string(kConnectionCheckEvery.count()) +
                        "s'");
    } catch (const pqxx::sql_error&) {
    }
    const auto state_now = [&] {
        const pqxx::result found = statements.exec_params(std::string(kIndexStatesSql) + " AND c.relname = $1", name);
        return found.empty() ? IndexState::missing : (found[0][1].as<bool>() ? IndexState::valid : IndexState::invalid);
    };
    // Without pg_trgm init_db has told why there is no index.
    if (state_now() == IndexState::valid ||
        statements.exec("SELECT 1 FROM pg_extension WHERE extname = 'pg_trgm'").empty()) {
        return;
    }
    // One server builds. While another holds the lock its build is under way (an invalid index is
    // that build's): this one waits for it beside its serving, and then looks at what it left.
    bool waited = false;
    if (!statements.exec(kTryTrigramBuildLockSql)[0][0].as<bool>()) {
        if (!enter(Step::waiting)) return;
        log_line(
            "[DB] Another server is building the trigram index of the keyword search over all memory; waiting "
            "for it beside the server (at most " +
            std::to_string(wait_most.count()) + " s)");
        if (!wait_for_build_lock(statements, wait_most)) return;
        waited = true;
    }
    const IndexState state = state_now();  // the other server may have just finished
    if (state == IndexState::valid) {
        if (waited)
            log_line("[DB] The keyword search over all memory has its trigram index (built by the other server)");
        return;
    }
    if (!enter(Step::building)) return;

    log_line("[DB] Building the trigram index of the keyword search over all memory beside the server, once");
    const auto start = std::chrono::steady_clock::now();
    // An invalid index is what a build that stopped short left behind.
    if (state == IndexState::invalid) {
        statements.exec("DROP INDEX CONCURRENTLY IF EXISTS " + name);
    }
    statements.exec("CREATE INDEX CONCURRENTLY IF NOT EXISTS " + name + " " + kTrigramIndexOn);
    if (!enter(Step::analyzing)) return;
    std::function<void()> before_statistics;
    {
        RunningBuild& build = running_build();
        std::lock_guard lock(build.mutex);
        before_statistics = build.before_statistics;
    }
    if (before_statistics) before_statistics();
    // How often a pattern matches is estimated from statistics of lower(chunk_text), which the
    // table has once analyzed with the index in place.
    statements.exec("ANALYZE vector_memory");
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    log_line(std::string("[DB] The keyword search over all memory has its trigram index (built in ") + seconds + " s)");
}

}  // namespace

void build_deferred_indexes(std::chrono::seconds wait_most) {
    // Under way until its last line is written: the shutdown waits for that line.
    const RunUnderWay run;
    if (!run.began()) return;
    try {
        see_to_trigram_index(wait_most);
    } catch (const std::exception& error) {
        RunningBuild& build = running_build();
        std::lock_guard lock(build.mutex);
        if (build.stopping) {
            tell_stopped(build);
            return;
        }
        log_line("[DB] Failed to build the trigram index of the keyword search over all memory: " +
                 one_line(error.what()));
    }
}

void before_trigram_statistics_for_tests(std::function<void()> action) {
    RunningBuild& build = running_build();
    std::lock_guard lock(build.mutex);
    build.before_statistics = std::move(action);
}

void stop_deferred_index_build() {
    RunningBuild& build = running_build();
    std::unique_lock lock(build.mutex);
    // A run that comes after this does not begin.
    build.stopping = true;
    build.stop_asked.notify_all();
    if (!build.under_way) return;
    const auto deadline = std::chrono::steady_clock::now() + kBuildStopWait;
    std::optional<pqxx::connection> connection;
    // Ends the run's statement in the database, which would otherwise go on for a server that is
    // gone and hold the next start's statements on the table until it is done. Asked again while
    // the run goes on: a cancel that comes between two of its statements cancels nothing. A wait for
    // another server's build runs no long statement and ends on the stop's signal.
    while (build.under_way && std::chrono::steady_clock::now() < deadline) {
        if (const std::optional<int> pid = build.backend_pid; pid && build.step != Step::waiting) {
            lock.unlock();
            std::optional<std::string> failure;
            try {
                if (!connection) connection.emplace(connection_string(database_name()));
                pqxx::nontransaction statements(*connection);
                statements.exec_params("SELECT pg_cancel_backend($1)", *pid);
            } catch (const std::exception& error) {
                failure = one_line(error.what());
            }
            lock.lock();
            if (failure) {
                log_line("[DB] Could not stop the trigram index build: " + *failure);
                break;
            }
        }
        build.ended.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kConnectionCheckEvery),
                               [&build] { return !build.under_way; });
    }
    // A run that has not ended by now is left to the database; its line is written before the
    // process ends all the same.
    if (build.under_way) tell_stopped(build);
}

}  // namespace irvo::storage
