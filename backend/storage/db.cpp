#include <exception>

#include "backend/core/core.h"
#include "backend/storage/storage.h"
#include "common/env/env.h"

namespace irvo::storage {
namespace {

std::string database_name() {
    if (auto name = env_value("IRVO_DB_NAME")) {
        return *name;
    }
    return "irvo_" + core::settings().ACTIVE_PACK_ID;
}

// Every connection starts with a committed check for the `vector` extension. A failure (no
// extension on the server, no right to create it) is not a failure of the open.
void ensure_vector_extension(pqxx::connection& connection) {
    pqxx::work check(connection);
    try {
        check.exec("CREATE EXTENSION IF NOT EXISTS vector;");
        check.commit();
    } catch (const std::exception&) {
        check.abort();
    }
}

}  // namespace

DbScope db() {
    auto connection = std::make_unique<pqxx::connection>(connection_string(database_name()));
    ensure_vector_extension(*connection);
    return DbScope(std::move(connection));
}

}  // namespace irvo::storage
