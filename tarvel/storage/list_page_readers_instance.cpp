#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ListPageReaders& list_page_readers() {
    // Never destroyed: the server's shutdown stops its threads (stop_list_page_readers); a process
    // that ends without one leaves them waiting for jobs, never running one.
    static ListPageReaders* const readers = new ListPageReaders(kListPageReaders);
    return *readers;
}

void stop_list_page_readers() { list_page_readers().stop(); }

}  // namespace irvo::storage
