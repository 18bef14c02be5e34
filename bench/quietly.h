#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace irvo::bench {

// Standard output (where the back end reports what it does) goes nowhere while the object lives.
class Quiet {
public:
    Quiet() {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~Quiet() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_;
};

// Runs `action` with standard output sent nowhere.
template <typename Action>
void quietly(Action&& action) {
    const Quiet quiet;
    action();
}

}  // namespace irvo::bench
