#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace irvo {

// Writes one line to standard output. Lines from concurrent threads never interleave.
void log_line(std::string_view line);

// Writes one line to standard error, same guarantees.
void log_error_line(std::string_view line);

// User text or a model's words as a log line shows them: on one line (common/text's one_line)
// and cut to its first `max_chars` code points, with "... (<length> chars)" after a cut.
inline constexpr std::size_t kLogPreviewChars = 80;
std::string log_preview(std::string_view text, std::size_t max_chars = kLogPreviewChars);

}  // namespace irvo
