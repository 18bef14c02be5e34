#include "tarvel/memory/recall_text.h"
#include "common/db/db_scope.h"

namespace irvo::memory {

void plan_exact_scan(storage::DbScope& scope) {
    // Compiling the plan of a scan over many rows costs tens of milliseconds each time, and the
    // scan's one expression, a call of <#>, runs no faster compiled.
    scope.exec("SET LOCAL jit = off");
}

}  // namespace irvo::memory
