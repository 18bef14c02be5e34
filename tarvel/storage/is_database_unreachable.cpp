#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {
namespace {

// SQLSTATE classes of a server that went away or is not ready: connection exceptions (08) and
// operator intervention such as a shutdown or a server still starting (57P).
bool is_unreachable_state(const std::string& state) {
    return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0;
}

}  // namespace

bool is_database_unreachable(const std::exception& failure) {
    if (dynamic_cast<const pqxx::broken_connection*>(&failure) != nullptr) {
        return true;
    }
    const auto* sql = dynamic_cast<const pqxx::sql_error*>(&failure);
    return sql != nullptr && is_unreachable_state(sql->sqlstate());
}

}  // namespace irvo::storage
