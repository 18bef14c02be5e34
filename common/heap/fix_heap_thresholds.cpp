#include <malloc.h>

#include "common/heap/heap.h"

namespace irvo {

void fix_heap_thresholds() {
    // Setting either ends the allocator's own raising of both.
    ::mallopt(M_MMAP_THRESHOLD, kHeapFixedThresholdBytes);
    ::mallopt(M_TRIM_THRESHOLD, kHeapFixedThresholdBytes);
}

}  // namespace irvo
