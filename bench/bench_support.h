#pragma once

// Helpers the benchmarks share: timing, medians, quiet back-end calls and maintenance statements.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "backend/storage/storage.h"
#include "bench/quietly.h"

namespace irvo::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The median of the values; 0 when there are none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One statement on the maintenance database, outside any transaction (CREATE / DROP DATABASE).
inline void run_on_maintenance(const std::string& sql) {
    pqxx::connection connection(irvo::storage::connection_string("postgres"));
    pqxx::nontransaction(connection).exec(sql);
}

}  // namespace irvo::bench
