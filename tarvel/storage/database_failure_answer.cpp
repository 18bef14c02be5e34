#include <atomic>

#include "tarvel/storage/storage.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::storage {
namespace {

std::atomic<bool> outage_told{false};

}  // namespace

std::optional<HttpError> database_failure_answer(const std::exception& failure) {
    if (!is_database_unreachable(failure)) {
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
