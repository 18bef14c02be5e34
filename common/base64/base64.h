#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace irvo {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=".
std::string base64_encode(std::string_view bytes);

// Strict decoding: only alphabet characters, a length that is a multiple of four, at most two
// "=" and only at the very end, and no stray bits in the last group. Anything else answers
// nullopt.
std::optional<std::string> base64_decode(std::string_view text);

// Lenient decoding of payloads sent by clients (data URLs, images from the cloud):
// - the standard alphabet and the URL-safe one ("-" for 62 and "_" for 63 instead of "+" and
//   "/") are both read, each as what it stands for; a payload that holds characters of both
//   pairs ("+" or "/" and "-" or "_") fails;
// - a byte outside ASCII fails the whole payload;
// - every other character outside the alphabets (line breaks, blanks, ...) is skipped;
// - an "=" that completes a group of four ends the data, and whatever follows is ignored; an
//   "=" that cannot complete a group is skipped;
// - data that ends in an incomplete group (one to three characters) not completed by "=" fails;
// - an empty payload decodes to no bytes.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// The first `max_bytes` bytes that base64_decode_lenient gives for `text` (all of them when it
// gives fewer), read from the start of `text` only as far as they need: a fault further on is
// not seen. nullopt when the part read already fails.
std::optional<std::string> base64_decode_lenient_head(std::string_view text, std::size_t max_bytes);

}  // namespace irvo
