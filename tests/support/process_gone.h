#pragma once

// Whether a process the test started (or made a program start) has ended.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace irvo::test {

// Whether process `pid` still runs: neither gone nor a zombie waiting for its reaper (in a
// container the first process may never reap orphans). Looked at once, without waiting.
inline bool still_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content;
    if (!stat || !std::getline(stat, content)) return false;
    const std::size_t name_end = content.rfind(')');
    return name_end != std::string::npos && content.size() > name_end + 2 && content[name_end + 2] != 'Z';
}

// True once process `pid` no longer runs (still_running). Waits up to a minute, since the end of
// a killed process may lag on a busy machine.
inline bool process_gone(pid_t pid) {
    if (pid <= 0) return false;
    for (int i = 0; i < 600; ++i) {
        if (!still_running(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace irvo::test
