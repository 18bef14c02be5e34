#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::knowledge {

using Clock = std::chrono::steady_clock;

namespace {

// How many times an ingestion reads a registration that changes while its file is read or its
// copy restored.
constexpr int kRegistrationReads = 3;

// The stored path of registered file `project_file_id` once no move of its project's folder is
// under way (hold_project_registrations), read in a transaction of its own on `scope`; nothing
// when it is no longer registered.
std::optional<std::string> registered_path(storage::DbScope& scope, std::int64_t project_file_id, UserId user_id,
                                           ProjectId project_id) {
    hold_project_registrations(scope, user_id, project_id);
    const pqxx::result rows = scope.exec("SELECT stored_path FROM project_files WHERE id = $1", project_file_id);
    scope.commit();
    if (rows.empty()) return std::nullopt;
    return field_text(rows[0][0]);
}

}  // namespace

struct ProjectFileIngestion::State {
    struct Waiting {
        std::int64_t id;
        Clock::time_point due;
        // Queued by the start-up pass alone: since the pass read it, an ingestion may have taken it
        // up, or a last failed attempt left it failed, and then it is left as it is.
        bool only_if_needed = false;
    };

    std::mutex mutex;  // guards every member below but `stopping`
    std::condition_variable changed;
    std::list<Waiting> waiting;      // queued, in order, each once
    std::set<std::int64_t> running;  // being ingested
    bool started = false;
    IngestionRetry retry;
    std::vector<std::thread> threads;
    // Read by the ingestions under way (and their embedding requests) without the mutex.
    std::atomic<bool> stopping{false};

    // The first waiting file that is due and that no worker is ingesting, taken off the queue.
    std::optional<Waiting> take_runnable(Clock::time_point now) {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (it->due <= now && !running.contains(it->id)) {
                const Waiting entry = *it;
                waiting.erase(it);
                return entry;
            }
        }
        return std::nullopt;
    }

    bool anything_due(Clock::time_point now) const {
        return std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& entry) { return entry.due <= now; });
    }

    // Queues the file (or moves it up) to be ingested from `due` on.
    void queue_at(std::int64_t id, Clock::time_point due) {
        {
            std::lock_guard lock(mutex);
            const auto found =
                std::find_if(waiting.begin(), waiting.end(), [&](const Waiting& entry) { return entry.id == id; });
            if (found == waiting.end()) {
                waiting.push_back({id, due});
            } else {
                found->due = std::min(found->due, due);
                found->only_if_needed = false;
            }
        }
        changed.notify_all();
    }

    // Queues the file from `due` on unless it is queued or being ingested already. The start-up
    // pass queues what its reading found not ingested; by the time it queues a file, an ingestion
    // under way may have taken it up, and a failed one queued it again at its retry time, which
    // such a reading must not move up.
    void queue_unless_known(std::int64_t id, Clock::time_point due) {
        {
            std::lock_guard lock(mutex);
            if (running.contains(id) ||
                std::any_of(waiting.begin(), waiting.end(), [&](const Waiting& entry) { return entry.id == id; })) {
                return;
            }
            waiting.push_back({id, due, true});
        }
        changed.notify_all();
    }

    // After a failed ingestion: recorded with the file, and queued again after its wait unless
    // it is left failed.
    void failed(std::int64_t id, const std::string& reason) {
        try {
            const std::optional<std::chrono::milliseconds> wait = record_ingestion_failure(id, reason, retry);
            if (wait) queue_at(id, Clock::now() + *wait);
        } catch (const std::exception& failure) {
            // The database that failed the ingestion may fail its record too: the file still gets
            // its next try, so it is not forgotten until the next start.
            log_line("[PROJECT INGEST] could not record a failure: " + debug_text(failure));
            queue_at(id, Clock::now() + retry.first_wait);
        }
    }

    void work() {
        const std::function<bool()> cancelled = [this] { return stopping.load(); };
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) return;
            const Clock::time_point now = Clock::now();
            const std::optional<Waiting> entry = take_runnable(now);
            if (!entry) {
                // Sleep until something is queued or the next waiting file is due.
                std::optional<Clock::time_point> next;
                for (const Waiting& other : waiting) {
                    if (other.due > now && (!next || other.due < *next)) next = other.due;
                }
                if (next) {
                    changed.wait_until(lock, *next);
                } else {
                    changed.wait(lock);
                }
                continue;
            }
            const std::int64_t id = entry->id;
            running.insert(id);
            lock.unlock();
            try {
                const std::optional<std::string> failure = ingest_registered_file(
                    id, cancelled, entry->only_if_needed ? std::optional<int>(retry.attempts) : std::nullopt);
                if (failure) failed(id, *failure);
            } catch (const IngestionCancelled&) {
                // Stopping: the file stays for the next start.
            } catch (const std::exception& failure) {
                log_line("[PROJECT INGEST] failed: file " + std::to_string(id) + " " + debug_text(failure));
            } catch (...) {
                log_line("[PROJECT INGEST] failed: file " + std::to_string(id) + " unknown failure");
            }
            lock.lock();
            running.erase(id);
            changed.notify_all();
        }
    }
};

ProjectFileIngestion::ProjectFileIngestion() : state_(std::make_shared<State>()) {}

ProjectFileIngestion::~ProjectFileIngestion() {
    stop();
}

void ProjectFileIngestion::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        threads.swap(state_->threads);
    }
    state_->changed.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
}

void ProjectFileIngestion::start(std::size_t workers, bool backfill, IngestionRetry retry) {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->stopping) {
        return;
    }
    state_->started = true;
    state_->retry = retry;
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
        state_->threads.emplace_back([state = state_] { state->work(); });
    }
    if (backfill) {
        state_->threads.emplace_back([this, state = state_] {
            backfill_project_files(
                *this, state->retry,
                [state](std::int64_t id, std::chrono::milliseconds wait) {
                    state->queue_unless_known(id, Clock::now() + wait);
                },
                [state] { return state->stopping.load(); });
        });
    }
}

void ProjectFileIngestion::queue(std::int64_t project_file_id) {
    state_->queue_at(project_file_id, Clock::now());
}

void ProjectFileIngestion::wait_until_idle() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return state_->stopping || (!state_->anything_due(Clock::now()) && state_->running.empty()) ||
               (!state_->started && state_->running.empty());
    });
}

std::optional<std::string> ProjectFileIngestion::ingest_registered_file(std::int64_t project_file_id,
                                                                        const std::function<bool()>& cancelled,
                                                                        std::optional<int> unless_done_within) {
    std::string filename = "file " + std::to_string(project_file_id);
    try {
        ProjectId project_id{};
        UserId user_id{};
        std::optional<PreparedIngestion> prepared;
        std::optional<storage::DbScope> con;  // the writes' connection, opened once the file is read
        // The registration is read again when it changed while its file was read or its missing
        // copy restored: the file was uploaded again, or its project archived or restored and the
        // copy moved with its folder, perhaps while it was read. Its state is then decided from the
        // registration as it is now, not from a read that the move cut short, and not left
        // undecided until the next start.
        for (int round = 1; !prepared; ++round) {
            if (round > kRegistrationReads) {
                throw std::runtime_error("its registration kept changing while it was read");
            }
            pqxx::result rows;
            {
                storage::DbScope scope = storage::db();
                rows = scope.exec(
                    "SELECT pf.project_id, pf.user_id, pf.filename, pf.stored_path, pf.sha256 FROM project_files pf "
                    "LEFT JOIN project_file_extracts e ON e.project_file_id = pf.id WHERE pf.id = $1 "
                    "AND ($2::int IS NULL OR (pf.ingest_failures < $2 AND NOT " +
                        std::string(kIngestedSql) + "))",
                    project_file_id, unless_done_within);
            }
            if (rows.empty()) {
                return std::nullopt;  // forgotten meanwhile, or no longer wanted
            }
            project_id = rows[0][0].as<ProjectId>();
            user_id = rows[0][1].as<UserId>();
            filename = field_text(rows[0][2]);
            const std::string stored_path = field_text(rows[0][3]);
            std::optional<std::filesystem::path> path = confined_stored_path(stored_path);
            if (!path) {
                throw std::runtime_error("its copy lies outside the project and upload folders");
            }
            if (copy_is_missing(*path)) {
                // Registered without its copy (it could not be written), or the copy went since:
                // what is left of the upload is its text.
                path = restore_project_copy({project_file_id, stored_path, field_text(rows[0][4]), *path}, user_id,
                                            project_id, filename);
                if (!path) continue;
            }
            // The text and the embeddings first, before any connection is held for the writes.
            std::exception_ptr unread;
            try {
                prepared = prepare_ingestion(*path, filename, cancelled);
            } catch (const IngestionCancelled&) {
                throw;
            } catch (...) {
                unread = std::current_exception();
            }
            con.emplace(storage::db());
            const std::optional<std::string> registered_now =
                registered_path(*con, project_file_id, user_id, project_id);
            if (!registered_now) {
                return std::nullopt;  // forgotten meanwhile
            }
            if (*registered_now != stored_path) {
                prepared.reset();  // read where the file may no longer have been
                con.reset();
                continue;
            }
            if (unread) std::rethrow_exception(unread);
        }
        // One connection for the check above and the writes: the file's rows and, once it is
        // ingested, its earlier failures cleared.
        const IngestionResult result = [&] {
            IngestionResult stored = store_ingestion(*con, user_id, project_id, project_file_id, *prepared);
            if (stored.embeddings_missing == 0) clear_ingestion_failure(*con, project_file_id);
            con.reset();
            return stored;
        }();
        if (result.embeddings_missing > 0) {
            const std::string reason = std::to_string(result.embeddings_missing) + " of " +
                                       std::to_string(result.chunk_count) + " chunks without embedding";
            log_line("[PROJECT INGEST] " + filename + ": " + reason);
            return reason;
        }
        log_line("[PROJECT INGEST] " + filename + ": " + std::to_string(result.chunk_count) + " chunks, " +
                 std::to_string(result.extracted_chars) + " chars");
        return std::nullopt;
    } catch (const IngestionCancelled&) {
        throw;
    } catch (const std::exception& failure) {
        const std::string reason = debug_text(failure);
        log_line("[PROJECT INGEST] failed: " + filename + " " + reason);
        return reason;
    } catch (...) {
        log_line("[PROJECT INGEST] failed: " + filename + " unknown failure");
        return std::string("unknown failure");
    }
}

void ProjectFileIngestion::register_upload(storage::DbScope& scope, UserId user_id, ProjectId project_id,
                                           const std::string& filename, std::string_view bytes,
                                           const std::string& sha256) {
    try {
        const Registration registration =
            register_project_file_bytes(scope, user_id, project_id, filename, bytes, sha256);
        if (!registration.copy_failure) {
            queue(registration.id);
            return;
        }
        std::string reason = "unknown failure";
        try {
            std::rethrow_exception(registration.copy_failure);
        } catch (const std::exception& failure) {
            reason = debug_text(failure);
        } catch (...) {
        }
        log_line("[PROJECT INGEST] failed: " + filename + " " + reason);
        state_->failed(registration.id, reason);
    } catch (const std::exception& failure) {
        log_line("[PROJECT INGEST] failed: " + filename + " " + debug_text(failure));
    } catch (...) {
        log_line("[PROJECT INGEST] failed: " + filename + " unknown failure");
    }
}

ProjectFileIngestion& project_file_ingestion() {
    static ProjectFileIngestion ingestion;
    return ingestion;
}

}  // namespace irvo::knowledge
