#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace irvo {

// Writes one line to standard output. Lines from concurrent threads never interleave.
void log_line(std::string_view line);

// Writes one line to standard error, same guarantees.
void log_error_line(std::string_view line);

}  // namespace irvo
