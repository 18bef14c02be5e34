#pragma once

// One database connection owned for one operation, shared by both deliverables: the back end
// opens it (storage::db) and the services of the program take it through their `db_func`.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <pqxx/pqxx>

#include "common/db/db_scope_fwd.h"
#include "common/db/db_slots.h"
#include "common/ids/id_string_traits.h"

namespace irvo {

// Throws std::invalid_argument "A string literal cannot contain NUL (0x00) characters." when
// `text` holds NUL: the database's text type cannot store it, and libpq would send a text
// parameter only up to its first NUL, silently cutting it.
void refuse_nul(std::string_view text);

// One database connection, owned for one operation. The first statement opens a transaction;
// commit() ends it and the next statement opens a new one. After a failed statement the server
// refuses further statements of the transaction, except a return to a savepoint set before the
// failure; commit() then throws pqxx::usage_error and ends the transaction without committing.
// The scope itself never commits: closing it rolls back whatever is uncommitted, then closes the
// connection. Rows are read by column name (row["col"]) or by position.
//
// Vectors of the `vector` type travel as their text form "[1,2,3]": bind the text and cast it
// in SQL ($1::vector), or read a column as text. libpq needs no type registration for that.
class DbScope {
public:
    // Runs once, just before the first statement of the scope, in place of the BEGIN of its
    // transaction: it may open the transaction itself (begin_with), together with a statement of
    // its own; when it leaves none open, the scope sends BEGIN.
    using BeforeFirstStatement = std::function<void(DbScope&)>;
    // Told of each statement the server refused, before the failure passes on to the holder.
    using StatementFailed = std::function<void(const pqxx::sql_error&)>;

    explicit DbScope(std::unique_ptr<pqxx::connection> connection, DbSlots::Slot slot = {},
                     BeforeFirstStatement before_first_statement = {}, StatementFailed statement_failed = {});
    DbScope(DbScope&& other) noexcept;
    DbScope& operator=(DbScope&& other) noexcept;
    DbScope(const DbScope&) = delete;
    DbScope& operator=(const DbScope&) = delete;
    ~DbScope();

    // Runs one statement inside the current transaction; parameters bind to $1, $2, ...
    // A text parameter holding NUL is refused before anything is sent (see refuse_nul).
    template <typename... Args>
    pqxx::result exec(const std::string& sql, Args&&... args) {
        (refuse_nul_parameter(args), ...);
        pqxx::nontransaction& statements = in_transaction();
        try {
            pqxx::result rows;
            if constexpr (sizeof...(Args) == 0) {
                rows = statements.exec(sql);
            } else {
                rows = statements.exec_params(sql, std::forward<Args>(args)...);
            }
            failed_ = false;
            return rows;
        } catch (const pqxx::sql_error& error) {
            failed_ = true;
            tell_failure(error);
            throw;
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    // Opens a transaction and runs `sql`, a statement without parameters, in it, both in one
    // round trip; returns the rows of `sql`. On a failure no transaction is left open and the
    // failure passes on. Throws pqxx::usage_error when a transaction is open already.
    pqxx::result begin_with(const std::string& sql);

    // Commits the open transaction, if any. The transaction is over even when this throws.
    void commit();

    // Rolls the open transaction back, if any. Never throws.
    void rollback() noexcept;

private:
    template <typename T>
    struct is_dynamic_params : std::false_type {};
    template <typename It>
    struct is_dynamic_params<pqxx::internal::dynamic_params<It>> : std::true_type {};

    template <typename T>
    static void refuse_nul_parameter(const T& parameter) {
        if constexpr (std::is_same_v<T, std::string>) {
            refuse_nul(parameter);
        } else if constexpr (is_dynamic_params<T>::value) {
            for (const auto& item : parameter) {
                refuse_nul_parameter(item);
            }
        }
    }

    // The statement runner, after a BEGIN when no transaction is open (and after the
    // before-first-statement step, the first time).
    pqxx::nontransaction& in_transaction();
    pqxx::nontransaction& statements();
    void tell_failure(const pqxx::sql_error& error) noexcept;
    void close() noexcept;

    std::unique_ptr<pqxx::connection> connection_;
    BeforeFirstStatement before_first_statement_;
    StatementFailed statement_failed_;
    // Runs every statement; the scope says BEGIN, COMMIT and ROLLBACK itself, so that the BEGIN
    // can travel with another statement.
    std::unique_ptr<pqxx::nontransaction> statements_;
    bool in_transaction_ = false;
    bool failed_ = false;  // the last statement of the open transaction failed
    DbSlots::Slot slot_;   // given back after the connection is closed
};

}  // namespace irvo
