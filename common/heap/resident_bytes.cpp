/*
 * Reads the resident size from /proc/self/statm, whose second field counts pages: with 4096-byte
 * pages, 2500 of them give 10240000 bytes.
 */
#include <unistd.h>

#include <cstdio>

#include "common/heap/heap.h"

namespace irvo {

std::size_t resident_bytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm == nullptr) return 0;
    unsigned long size = 0;
    unsigned long resident = 0;
    const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    if (read != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace irvo
