#pragma once

// Helpers the benchmarks share: timing, medians, quiet back-end calls, maintenance statements and
// command-line flags.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/storage/storage.h"
#include "bench/quietly.h"
#include "tests/support/maintenance_connection.h"
#include "common/db/db_scope.h"

namespace irvo::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `bytes` of word-like text made from `seed` (the same text for the same seed): words of 2 to 10
// letters, with a line break now and then.
inline std::string sample_text(std::size_t bytes, std::uint32_t seed = 12345) {
    std::string text;
    text.reserve(bytes);
    std::uint32_t x = seed;
    while (text.size() < bytes) {
        x = x * 1103515245u + 12345u;
        const std::size_t word = 2 + (x >> 16) % 9;
        for (std::size_t i = 0; i < word; ++i) text += static_cast<char>('a' + (x >> (i % 16)) % 26);
        text += ((x >> 8) % 17 == 0) ? '\n' : ' ';
    }
    return text;
}

// The median of the values; 0 when there are none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of `runs` timed calls of `action`, in milliseconds, after one untimed call that warms
// the caches.
template <typename Action>
double median_ms(int runs, Action&& action) {
    action();
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        action();
        times.push_back(milliseconds_since(start));
    }
    return median(times);
}

// The value below which a share `q` (0 to 1) of the values lie (nearest rank); 0 when there are none.
inline double percentile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(q * static_cast<double>(values.size()) + 0.999999);
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Reads the command line as "--<flag> <value>" pairs: a flag of `numbers` takes its value as
// std::atoi reads it, one of `texts` as it is. False for any other flag (the caller shows its usage).
inline bool read_flags(int argc, char** argv, const std::map<std::string, int*>& numbers,
                       const std::map<std::string, std::string*>& texts = {}) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (const auto number = numbers.find(flag); number != numbers.end()) {
            *number->second = std::atoi(argv[i + 1]);
        } else if (const auto text = texts.find(flag); text != texts.end()) {
            *text->second = argv[i + 1];
        } else {
            return false;
        }
    }
    return true;
}

// One statement on the maintenance database, outside any transaction (CREATE / DROP DATABASE).
inline void run_on_maintenance(const std::string& sql) { irvo::test::run_on_maintenance_connection(sql); }

// Runs `bench`, then drops `database` whatever came of it. A failure is told on stderr after
// `name`; answers the exit status: 0, or 1 when `bench` threw.
template <typename Bench>
int run_then_drop(const char* name, const std::string& database, Bench&& bench) {
    int status = 0;
    try {
        bench();
    } catch (const std::exception& failure) {
        std::cerr << name << ": " << failure.what() << "\n";
        status = 1;
    }
    try {
        run_on_maintenance("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
    return status;
}

}  // namespace irvo::bench
