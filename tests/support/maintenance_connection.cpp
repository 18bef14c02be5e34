#include "tests/support/maintenance_connection.h"

#include <memory>
#include <mutex>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"

namespace irvo::test {
namespace {

// Never destroyed: a database a test keeps in a static is dropped at exit, in no set order with
// other statics.
struct Maintenance {
    std::mutex mutex;
    std::unique_ptr<pqxx::connection> connection;  // guarded by mutex
};

Maintenance& maintenance() {
    static Maintenance* const state = new Maintenance;
    return *state;
}

void run_on(pqxx::connection& connection, const std::string& sql) {
    pqxx::nontransaction statement(connection);
    statement.exec(sql);
}

}  // namespace

void run_on_maintenance_connection(const std::string& sql) {
    Maintenance& state = maintenance();
    const std::lock_guard lock(state.mutex);
    if (state.connection && state.connection->is_open()) {
        try {
            run_on(*state.connection, sql);
            return;
        } catch (const pqxx::broken_connection&) {
            // The connection was lost (the server restarted, say): the statement runs again on a
            // new one. Lost while the statement ran, it may have taken effect, and its second run
            // then fails loudly (a database that already exists or is already gone).
        }
    }
    state.connection.reset();
    auto connection = std::make_unique<pqxx::connection>(storage::connection_string("postgres"));
    run_on(*connection, sql);
    state.connection = std::move(connection);
}

}  // namespace irvo::test
