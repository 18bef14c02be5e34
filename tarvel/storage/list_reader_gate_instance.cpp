#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ListReaderGate& list_reader_gate() {
    // Never destroyed: a reader still held when the process exits gives its share back.
    static ListReaderGate* const gate = new ListReaderGate(kListHeldBytes, kListReaderBytes, kListOpeningsAtOnce,
                                                           kListOpeningsWaiting, kListOpeningWait, kListRetryAfter);
    return *gate;
}

}  // namespace irvo::storage
