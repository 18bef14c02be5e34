/*
 * Runs an operation's statements over one connection and sends the BEGIN, COMMIT and ROLLBACK
 * around them itself. Statements reach the runner through in_transaction(), which opens a
 * transaction when none is open, or through begin_with(), which sends BEGIN along with the
 * statement. Two flags carry the state between calls: in_transaction_ says that a COMMIT or
 * ROLLBACK is still owed, and failed_ makes commit() roll back and throw.
 */
#include <stdexcept>

#include "common/db/db_scope.h"

namespace irvo {

DbScope::DbScope(std::unique_ptr<pqxx::connection> connection, DbSlots::Slot slot,
                 BeforeFirstStatement before_first_statement, StatementFailed statement_failed)
    : connection_(std::move(connection)),
      before_first_statement_(std::move(before_first_statement)),
      statement_failed_(std::move(statement_failed)),
      slot_(std::move(slot)) {}

// Clearing the source's flag leaves it owing no ROLLBACK for the transaction that moved here.
DbScope::DbScope(DbScope&& other) noexcept
    : connection_(std::move(other.connection_)),
      before_first_statement_(std::move(other.before_first_statement_)),
      statement_failed_(std::move(other.statement_failed_)),
      statements_(std::move(other.statements_)),
      in_transaction_(std::exchange(other.in_transaction_, false)),
      failed_(std::exchange(other.failed_, false)),
      slot_(std::move(other.slot_)) {}

DbScope& DbScope::operator=(DbScope&& other) noexcept {
    if (this != &other) {
        // Ends this scope's own transaction, connection and slot before the members are
        // overwritten.
        close();
        connection_ = std::move(other.connection_);
        before_first_statement_ = std::move(other.before_first_statement_);
        statement_failed_ = std::move(other.statement_failed_);
        statements_ = std::move(other.statements_);
        in_transaction_ = std::exchange(other.in_transaction_, false);
        failed_ = std::exchange(other.failed_, false);
        slot_ = std::move(other.slot_);
    }
    return *this;
}

DbScope::~DbScope() {
    close();
}

void DbScope::close() noexcept {
    // The open transaction ends before the connection does, so that the server counts its
    // statements as those of a finished transaction (its statistics see them) rather than of a
    // session that went away. A broken connection has nothing left to end.
    if (connection_ && connection_->is_open()) {
        rollback();
    }
    // The runner refers to the connection, so it goes first. The slot goes last, so that whoever
    // takes it next connects only once this connection is gone.
    statements_.reset();
    connection_.reset();
    before_first_statement_ = nullptr;
    statement_failed_ = nullptr;
    in_transaction_ = false;
    failed_ = false;
    slot_ = DbSlots::Slot();
}

pqxx::nontransaction& DbScope::statements() {
    if (!connection_) {
        throw std::logic_error("database scope used after it was moved from");
    }
    if (!statements_) {
        statements_ = std::make_unique<pqxx::nontransaction>(*connection_);
    }
    return *statements_;
}

void DbScope::tell_failure(const pqxx::sql_error& error) noexcept {
    if (!statement_failed_) {
        return;
    }
    try {
        statement_failed_(error);
    } catch (...) {
        // the holder gets the statement's own failure
    }
}

pqxx::nontransaction& DbScope::in_transaction() {
    pqxx::nontransaction& runner = statements();
    if (!in_transaction_ && before_first_statement_) {
        // Cleared before it runs: the step may call exec(), which comes back here and would
        // otherwise start the step again.
        const BeforeFirstStatement step = std::exchange(before_first_statement_, nullptr);
        step(*this);
    }
    // Asked again because the step may have opened the transaction through begin_with().
    if (!in_transaction_) {
        runner.exec("BEGIN");
        in_transaction_ = true;
        failed_ = false;
    }
    return runner;
}

pqxx::result DbScope::begin_with(const std::string& sql) {
    pqxx::nontransaction& runner = statements();
    if (in_transaction_) {
        throw pqxx::usage_error("A transaction is open already.");
    }
    try {
        pqxx::result rows = runner.exec("BEGIN; " + sql);
        in_transaction_ = true;
        failed_ = false;
        return rows;
    } catch (const pqxx::sql_error& error) {
        tell_failure(error);
        in_transaction_ = true;  // the BEGIN may have run
        rollback();
        throw;
    } catch (...) {
        in_transaction_ = true;  // the BEGIN may have run
        rollback();
        throw;
    }
}

void DbScope::commit() {
    if (!in_transaction_) {
        return;
    }
    // The server answers COMMIT in a failed transaction with a rollback and no error, so the
    // failure is raised here. A later statement that succeeds, such as a return to a savepoint,
    // clears the flag in exec().
    if (failed_) {
        rollback();
        throw pqxx::usage_error(
            "A statement of the transaction failed; the transaction was rolled back, not committed.");
    }
    // Cleared first, so that a COMMIT that throws leaves nothing for close() to roll back.
    in_transaction_ = false;
    statements().exec("COMMIT");
}

void DbScope::rollback() noexcept {
    if (!in_transaction_) {
        return;
    }
    in_transaction_ = false;
    failed_ = false;
    try {
        statements_->exec("ROLLBACK");
    } catch (...) {
        // The connection is unusable; closing it discards the transaction on the server.
    }
}

}  // namespace irvo
