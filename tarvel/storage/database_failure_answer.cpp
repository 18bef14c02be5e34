#include <atomic>

#include "tarvel/storage/storage.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::storage {
namespace {

std::atomic<bool> outage_told{false};

// SQLSTATE classes of a server that went away or is not ready: connection exceptions (08) and
// operator intervention such as a shutdown or a server still starting (57P).
bool is_unreachable_state(const std::string& state) {
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

}  // namespace

std::optional<HttpError> database_failure_answer(const std::exception& failure) {
    const bool unreachable =
        dynamic_cast<const pqxx::broken_connection*>(&failure) != nullptr ||
        [&] {
            const auto* sql = dynamic_cast<const pqxx::sql_error*>(&failure);
            return sql != nullptr && is_unreachable_state(sql->sqlstate());
        }();
    if (!unreachable) {
        return std::nullopt;
    }
    if (!outage_told.exchange(true)) {
        log_line("[DB] Database unavailable (" + one_line(failure.what()) +
                 "): requests answer 503 until it is back. Start the embedded database with: "
                 "bash scripts/embedded-db.sh start");
    }
    return HttpError(503, "Database unavailable");
}

void note_database_reached() noexcept {
    if (outage_told.load(std::memory_order_relaxed)) {
        outage_told.store(false);
    }
}

}  // namespace irvo::storage
