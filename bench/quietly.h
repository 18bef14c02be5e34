#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace irvo::bench {

// Runs `action` with standard output sent nowhere (the back end reports what it does there).
template <typename Action>
void quietly(Action&& action) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
    try {
        action();
    } catch (...) {
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
        throw;
    }
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
}

}  // namespace irvo::bench
