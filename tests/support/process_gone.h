#pragma once

// Whether a process the test started (or made a program start) has ended.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace irvo::test {

// True once process `pid` is gone or only a zombie waiting for its reaper (in a container the
// first process may never reap orphans). Waits up to a minute, since the end of a killed process
// may lag on a busy machine.
inline bool process_gone(pid_t pid) {
    if (pid <= 0) return false;
    for (int i = 0; i < 600; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string content;
        if (!stat || !std::getline(stat, content)) return true;
        const std::size_t close_paren = content.rfind(')');
        if (close_paren != std::string::npos && content.size() > close_paren + 2 && content[close_paren + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace irvo::test
