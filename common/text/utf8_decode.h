#pragma once

// UTF-8 decoding of bytes from outside (files, child programs, request bodies).

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace irvo {

// Thrown by decode_utf8_strict; its message names the byte offset of the first invalid sequence.
class Utf8Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when the bytes are well-formed UTF-8 (no surrogates, no overlongs, max U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Byte offset of the first invalid sequence, or npos when the bytes are valid.
std::size_t find_invalid_utf8(std::string_view bytes);

// bytes.decode("utf-8"): returns the bytes unchanged when valid, else throws Utf8Error
// ("'utf-8' codec can't decode byte 0xff in position 3: invalid start byte").
std::string decode_utf8_strict(std::string_view bytes);

// bytes.decode("utf-8", errors="replace"): each maximal invalid subpart becomes U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);

// bytes.decode("utf-8", errors="ignore"): invalid bytes are dropped.
std::string decode_utf8_ignore(std::string_view bytes);

// The text itself when it is well-formed UTF-8; otherwise its repaired copy, each maximal
// invalid sequence replaced by U+FFFD, kept in `storage` (which must outlive the view). For
// regular expressions, which only run over well-formed UTF-8.
std::string_view valid_utf8_view(std::string_view text, std::string& storage);

}  // namespace irvo
