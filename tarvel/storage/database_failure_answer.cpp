#include <atomic>
#include <string_view>

#include "tarvel/storage/storage.h"
#include "common/db/db_slots.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {
namespace {

std::atomic<bool> outage_told{false};

// How long a client refused for want of a database slot is asked to wait before it tries again.
constexpr std::chrono::seconds kBusyRetryAfter{10};

}  // namespace

std::optional<HttpError> database_failure_answer(const std::exception& failure) {
    if (dynamic_cast<const DbBusy*>(&failure) != nullptr) {
        // Overload, not a fault: the client may ask again once the running operations have ended.
        return service_unavailable(failure.what(), kBusyRetryAfter);
    }
    if (is_database_disk_full(failure)) {
        log_line("[DB] The database's disk is full: " + one_line(failure.what()));
        return HttpError(507, kDatabaseDiskFullText);
    }
    if (!is_database_unreachable(failure)) {
        return std::nullopt;
    }
    if (!outage_told.exchange(true)) {
        const std::string report = one_line(failure.what());
        const DatabaseOutageCause cause = database_outage_cause(report);
        log_line("[DB] Database unavailable: " + cause.text + " (" + report +
                 "); requests answer 503 until it is back." +
                 (cause.start_database ? " Start the embedded database with: bash scripts/embedded-db.sh start" : ""));
    }
    return HttpError(503, "Database unavailable");
}

void note_database_reached() noexcept {
    if (outage_told.load(std::memory_order_relaxed)) {
        outage_told.store(false);
    }
}

}  // namespace irvo::storage
