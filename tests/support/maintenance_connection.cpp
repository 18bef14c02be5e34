#include "tests/support/maintenance_connection.h"

#include <memory>
#include <mutex>
#include <string>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"

namespace irvo::test {
namespace {

// Never destroyed: a database a test keeps in a static is dropped at exit, in no set order with
// other statics.
struct Maintenance {
    std::mutex mutex;
    std::unique_ptr<pqxx::connection> connection;  // guarded by mutex
    std::string opened_with;                       // guarded by mutex: the connection's own string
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
    // The cluster is the one the environment names now (a test may point it at a cluster of its own).
    const std::string wanted = storage::connection_string("postgres");
    if (state.connection && state.opened_with == wanted && state.connection->is_open()) {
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
    auto connection = std::make_unique<pqxx::connection>(wanted);
    run_on(*connection, sql);
    state.connection = std::move(connection);
    state.opened_with = wanted;
}

}  // namespace irvo::test
