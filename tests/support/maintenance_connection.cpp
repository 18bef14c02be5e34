#include "tests/support/maintenance_connection.h"

#include <memory>
#include <mutex>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"

namespace irvo::test {
namespace {

std::mutex maintenance_mutex;
std::unique_ptr<pqxx::connection> maintenance_connection;  // guarded by maintenance_mutex

void run_on(pqxx::connection& connection, const std::string& sql) {
    pqxx::nontransaction statement(connection);
    statement.exec(sql);
}

}  // namespace

void run_on_maintenance_connection(const std::string& sql) {
    const std::lock_guard lock(maintenance_mutex);
    if (maintenance_connection && maintenance_connection->is_open()) {
        try {
            run_on(*maintenance_connection, sql);
            return;
        } catch (const pqxx::broken_connection&) {
            // Closed under us: the statement did not run; open a new connection below.
        }
    }
    maintenance_connection.reset();
    auto connection = std::make_unique<pqxx::connection>(storage::connection_string("postgres"));
    run_on(*connection, sql);
    maintenance_connection = std::move(connection);
}

}  // namespace irvo::test
