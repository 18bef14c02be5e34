#include <array>
#include <exception>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {
namespace {

// The only databases the system creates itself; other packs' databases are made beforehand.
constexpr std::array<const char*, 2> kCreatedDatabases = {"irvo_general", "irvo_code"};

void create_missing_databases() {
    pqxx::connection connection(connection_string("postgres"));
    // CREATE DATABASE cannot run inside a transaction: every statement commits by itself.
    pqxx::nontransaction statements(connection);
    for (const std::string name : kCreatedDatabases) {
        const pqxx::result found = statements.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", name);
        if (!found.empty()) {
            log_line("[DB] Database exists: " + name);
            continue;
        }
        log_line("[DB] Creating database: " + name);
        statements.exec("CREATE DATABASE " + statements.quote_name(name));
    }
}  // the connection closes here, before the final line

}  // namespace

void ensure_databases_exist() {
    try {
        create_missing_databases();
        log_line("[DB] All databases ready");
    } catch (const std::exception& error) {
        log_line("[DB] Error ensuring databases: " + one_line(error.what()));
    } catch (...) {
        log_line("[DB] Error ensuring databases: unknown failure");
    }
}

}  // namespace irvo::storage
