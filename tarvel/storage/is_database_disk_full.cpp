#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"

namespace irvo::storage {
namespace {

// SQLSTATE 53100 disk_full: the server could not write for want of room.
constexpr const char* kDiskFullState = "53100";

}  // namespace

bool is_database_disk_full(const std::exception& failure) {
    const auto* sql = dynamic_cast<const pqxx::sql_error*>(&failure);
    return sql != nullptr && sql->sqlstate() == kDiskFullState;
}

}  // namespace irvo::storage
