#include <stdexcept>

#include "common/db/db_scope.h"

namespace irvo {

DbScope::DbScope(std::unique_ptr<pqxx::connection> connection, DbSlots::Slot slot)
    : connection_(std::move(connection)), slot_(std::move(slot)) {}

DbScope::DbScope(DbScope&& other) noexcept
    : connection_(std::move(other.connection_)),
      transaction_(std::move(other.transaction_)),
      slot_(std::move(other.slot_)) {}

DbScope& DbScope::operator=(DbScope&& other) noexcept {
    if (this != &other) {
        close();
        connection_ = std::move(other.connection_);
        transaction_ = std::move(other.transaction_);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

DbScope::~DbScope() { close(); }

void DbScope::close() noexcept {
    rollback();
    connection_.reset();
    slot_ = DbSlots::Slot();
}

pqxx::connection& DbScope::connection() {
    if (!connection_) {
        throw std::logic_error("database scope used after it was moved from");
    }
    return *connection_;
}

pqxx::work& DbScope::transaction() {
    if (!transaction_) {
        transaction_ = std::make_unique<pqxx::work>(connection());
    }
    return *transaction_;
}

void DbScope::commit() {
    if (!transaction_) {
        return;
    }
    const std::unique_ptr<pqxx::work> finishing = std::move(transaction_);
    finishing->commit();
}

void DbScope::rollback() noexcept {
    if (!transaction_) {
        return;
    }
    try {
        transaction_->abort();
    } catch (...) {
        // The connection is unusable; closing it discards the transaction on the server.
    }
    transaction_.reset();
}

}  // namespace irvo
