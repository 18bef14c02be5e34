#include <exception>
#include <memory>

#include "tarvel/memory/recall_text.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

RecallConnection::RecallConnection(SharedQueryEmbedding* shared)
    : shared_(shared), failures_on_entry_(std::uncaught_exceptions()) {
    if (shared_) {
        scope_ = &shared_->connection();
    } else {
        own_ = std::make_unique<storage::DbScope>(storage::db());
        scope_ = own_.get();
    }
}

RecallConnection::~RecallConnection() {
    // A failed statement leaves the transaction refusing the next search's statements.
    if (shared_ && std::uncaught_exceptions() > failures_on_entry_) {
        shared_->close_connection();
    }
}

}  // namespace irvo::memory
