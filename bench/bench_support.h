#pragma once

// Helpers the benchmarks share: timing, medians, quiet back-end calls and maintenance statements.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "backend/storage/storage.h"

namespace irvo::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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

// One statement on the maintenance database, outside any transaction (CREATE / DROP DATABASE).
inline void run_on_maintenance(const std::string& sql) {
    pqxx::connection connection(irvo::storage::connection_string("postgres"));
    pqxx::nontransaction(connection).exec(sql);
}

}  // namespace irvo::bench
