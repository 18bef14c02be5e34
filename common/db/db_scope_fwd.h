#pragma once

// The names of the database scope and its slots (common/db/db_scope.h, common/db/db_slots.h) for a
// header that only passes them on: a declaration that takes a `DbScope&` or a `DbFunc` needs no
// more. A file that runs statements on a scope includes common/db/db_scope.h.

#include <functional>

namespace irvo {

class DbScope;
class DbSlots;
class DbBusy;

// A callable that opens one database scope per call; each database operation of the services
// takes it as its first argument (the back end passes storage::db).
using DbFunc = std::function<DbScope()>;

}  // namespace irvo
