#include <exception>
#include <string>
#include <string_view>

#include "tarvel/core/core.h"
#include "tarvel/storage/connection_settings.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/env/env.h"

namespace irvo::storage {

std::string database_name() {
    if (auto name = env_value("IRVO_DB_NAME")) {
        return *name;
    }
    return std::string(core::settings().ACTIVE_PACK.db_name);
}

namespace {

// Before its first statement a connection checks for the `vector` extension, until one connection
// to its database has found the type. Where the type is in sight, the check is one look-up that
// takes no lock, sent with the BEGIN of the holder's first transaction. Otherwise it is the
// statement that creates the extension when missing, committed by itself; a failure (no extension
// on the server, no right to create it) is no failure of the scope, and the failed statement
// leaves nothing behind.
void check_vector_extension(DbScope& scope, const ConnectionSettings& settings, const std::string& database) {
    try {
        if (scope.begin_with("SELECT to_regtype('vector') IS NOT NULL")[0][0].as<bool>()) {
            remember_vector_type(settings, database);
            return;
        }
        scope.rollback();
    } catch (const std::exception&) {
        // the statement below tells
    }
    try {
        scope.begin_with("CREATE EXTENSION IF NOT EXISTS vector;");
        scope.commit();
        remember_vector_type(settings, database);
    } catch (const std::exception&) {
        // goes on without it; nothing is left open
    }
}

// A statement refused for want of the `vector` type says the extension is gone: the next
// connection checks for it again.
bool names_missing_vector_type(const pqxx::sql_error& error) {
    constexpr std::string_view kUndefinedObject = "42704";
    return error.sqlstate() == kUndefinedObject &&
           std::string_view(error.what()).find("\"vector\"") != std::string_view::npos;
}

// Whether the connection runs over TLS; nullopt when the server cannot tell.
std::optional<bool> uses_tls(pqxx::connection& connection) {
    try {
        pqxx::nontransaction query(connection);
        const pqxx::result rows = query.exec("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
        query.commit();
        if (rows.size() == 1 && !rows[0][0].is_null()) {
            return rows[0][0].as<bool>();
        }
    } catch (const std::exception&) {
        // unknown: the next connection asks again
    }
    return std::nullopt;
}

}  // namespace

namespace {

DbScope open_db(DbSlots::Slot slot, const ConnectionSettings& settings, const std::string& database,
                LoopbackTls tls) {
    const std::string conninfo = connection_string(settings, database);
    std::unique_ptr<pqxx::connection> connection;
    try {
        connection = std::make_unique<pqxx::connection>(conninfo);
    } catch (...) {
        if (tls == LoopbackTls::absent) {
            forget_loopback_tls(settings);  // the server may have changed: the next open asks again
        }
        throw;
    }
    note_database_reached();
    if (tls == LoopbackTls::unknown) {
        if (const std::optional<bool> in_use = uses_tls(*connection)) {
            remember_loopback_tls(settings, *in_use);
        }
    }
    DbScope::BeforeFirstStatement check;
    if (!vector_type_seen(settings, database)) {
        check = [settings, database](DbScope& scope) { check_vector_extension(scope, settings, database); };
    }
    return DbScope(std::move(connection), std::move(slot), std::move(check),
                   [settings, database](const pqxx::sql_error& error) {
                       if (names_missing_vector_type(error)) {
                           forget_vector_type(settings, database);
                       }
                   });
}

}  // namespace

DbScope db() {
    const ConnectionSettings settings = connection_settings();
    const LoopbackTls tls = loopback_tls(settings);
    return open_db(db_slots().take(), settings, database_name(), tls);
}

std::optional<DbScope> try_db() {
    const ConnectionSettings settings = connection_settings();
    const LoopbackTls tls = loopback_tls(settings);
    std::optional<DbSlots::Slot> slot = db_slots().try_take();
    if (!slot) {
        return std::nullopt;
    }
    return open_db(std::move(*slot), settings, database_name(), tls);
}

}  // namespace irvo::storage
