#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace irvo::test {

// The peak resident size of this process since the last reset_peak_resident, in KiB (-1 when the
// system does not tell).
inline std::int64_t peak_resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    }
    return -1;
}

// Starts a new peak at the present resident size.
inline void reset_peak_resident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace irvo::test
