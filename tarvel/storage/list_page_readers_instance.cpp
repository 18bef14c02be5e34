#include "tarvel/storage/storage_internal.h"

namespace irvo::storage {

ListPageReaders& list_page_readers() {
    // Never destroyed: its threads wait for jobs as long as the process lives.
    static ListPageReaders* const readers = new ListPageReaders(kListPageReaders);
    return *readers;
}

}  // namespace irvo::storage
