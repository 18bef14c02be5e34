#include "tarvel/storage/storage.h"
#include "common/db/db_slots.h"

namespace irvo::storage {

DbSlots& db_slots() {
    // Never destroyed: a thread still inside an operation when the process exits gives its slot back.
    static DbSlots* const slots = new DbSlots(kDbOperationsAtOnce, kDbTurnWait);
    return *slots;
}

}  // namespace irvo::storage
