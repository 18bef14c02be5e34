#include <malloc.h>

#include "common/heap/heap.h"

namespace irvo {

void fix_heap_thresholds() {
    // Setting either ends the allocator's own raising of both.
    ::mallopt(M_MMAP_THRESHOLD, HEAP_FIXED_THRESHOLD_BYTES);
    ::mallopt(M_TRIM_THRESHOLD, HEAP_FIXED_THRESHOLD_BYTES);
}

}  // namespace irvo
