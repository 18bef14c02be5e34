#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::knowledge {

struct ProjectFileIngestion::State {
    std::mutex mutex;  // guards every member below
    std::condition_variable changed;
    std::deque<std::int64_t> waiting;  // queued, in order, each once
    std::set<std::int64_t> running;    // being ingested
    std::set<std::int64_t> failed;     // failed since the last queue()
    bool started = false;
    bool stopping = false;
    std::vector<std::thread> threads;

    // The first waiting file that no worker is ingesting, taken off the queue.
    std::optional<std::int64_t> take_runnable() {
        for (auto it = waiting.begin(); it != waiting.end(); ++it) {
            if (!running.contains(*it)) {
                const std::int64_t id = *it;
                waiting.erase(it);
                return id;
            }
        }
        return std::nullopt;
    }

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            std::optional<std::int64_t> id;
            changed.wait(lock, [&] { return stopping || (id = take_runnable()).has_value(); });
            if (stopping) {
                if (id) waiting.push_front(*id);
                return;
            }
            running.insert(*id);
            lock.unlock();
            const bool ingested = ingest_registered_file(*id);
            lock.lock();
            running.erase(*id);
            if (!ingested) failed.insert(*id);
            changed.notify_all();
        }
    }
};

ProjectFileIngestion::ProjectFileIngestion() : state_(std::make_shared<State>()) {}

ProjectFileIngestion::~ProjectFileIngestion() { stop(); }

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

void ProjectFileIngestion::start(std::size_t workers, bool backfill) {
    std::lock_guard lock(state_->mutex);
    if (state_->started) {
        return;
    }
    state_->started = true;
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
        state_->threads.emplace_back([state = state_] { state->work(); });
    }
    if (backfill) {
        state_->threads.emplace_back([this, state = state_] {
            backfill_project_files(*this, [state] {
                std::lock_guard stop_lock(state->mutex);
                return state->stopping;
            });
        });
    }
}

void ProjectFileIngestion::queue(std::int64_t project_file_id, bool with_failed) {
    {
        std::lock_guard lock(state_->mutex);
        std::set<std::int64_t> again;
        if (with_failed) again.swap(state_->failed);
        again.insert(project_file_id);
        for (const std::int64_t id : again) {
            if (std::find(state_->waiting.begin(), state_->waiting.end(), id) == state_->waiting.end()) {
                state_->waiting.push_back(id);
            }
        }
    }
    state_->changed.notify_all();
}

void ProjectFileIngestion::wait_until_idle() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] {
        return state_->stopping || (state_->waiting.empty() && state_->running.empty()) ||
               (!state_->started && state_->running.empty());
    });
}

bool ProjectFileIngestion::ingest_registered_file(std::int64_t project_file_id) {
    std::string filename = "file " + std::to_string(project_file_id);
    try {
        pqxx::result rows;
        {
            storage::DbScope scope = storage::db();
            rows = scope.exec("SELECT project_id, user_id, filename, stored_path FROM project_files WHERE id = $1",
                              project_file_id);
        }
        if (rows.empty()) {
            return true;  // forgotten meanwhile
        }
        const auto project_id = rows[0][0].as<std::int64_t>();
        const auto user_id = rows[0][1].as<std::int64_t>();
        filename = field_text(rows[0][2]);
        const std::optional<std::filesystem::path> path = confined_stored_path(field_text(rows[0][3]));
        if (!path) {
            throw std::runtime_error("its copy lies outside the project and upload folders");
        }
        storage::DbScope con = storage::db();
        const IngestionResult result = ingest_project_file_to_db(con, project_id, project_file_id, user_id, *path, filename);
        if (result.embeddings_missing > 0) {
            log_line("[PROJECT INGEST] " + filename + ": " + std::to_string(result.embeddings_missing) + " of " +
                     std::to_string(result.chunk_count) + " chunks without embedding, tried again later");
            return false;
        }
        log_line("[PROJECT INGEST] " + filename + ": " + std::to_string(result.chunk_count) + " chunks, " +
                 std::to_string(result.extracted_chars) + " chars");
        return true;
    } catch (const std::exception& failure) {
        log_line("[PROJECT INGEST] failed: " + filename + " " + debug_text(failure));
    } catch (...) {
        log_line("[PROJECT INGEST] failed: " + filename + " unknown failure");
    }
    return false;
}

ProjectFileIngestion& project_file_ingestion() {
    static ProjectFileIngestion ingestion;
    return ingestion;
}

}  // namespace irvo::knowledge
