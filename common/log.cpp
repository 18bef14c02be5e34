/*
 * Sends each log line to standard output or error through one helper, under a shared lock.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>

namespace irvo {
namespace {

std::mutex output_mutex;  // guards both standard streams

void write_line(std::FILE* stream, std::string_view line) {
    std::lock_guard lock(output_mutex);
    // Written by length, since a string_view need not end in a null byte.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void log_line(std::string_view line) {
    write_line(stdout, line);
}

void log_error_line(std::string_view line) {
    write_line(stderr, line);
}

}  // namespace irvo
