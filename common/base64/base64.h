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
// - white space (space, tab, line feed, carriage return, form feed, vertical tab) is skipped
//   wherever it stands; any other character outside the alphabets and "=" fails the payload, a
//   byte outside ASCII included;
// - "=" pads a group of two or three characters, and ends it: at most two "=" after two
//   characters, one after three (fewer will do); reading goes on after the padding, so payloads
//   written one after another ("QQ==QkM=") give the bytes of each. An "=" anywhere else (after
//   none or one character of a group, or past the padding a group has room for) fails;
// - padding is not required: a last group of two or three characters gives one or two bytes, as
//   its length says; a group of one character (one over a whole group, padded or at the end)
//   stands for no byte and fails;
// - the bits of a group's last character that give no byte are dropped, whatever they are;
// - an empty payload, or one of white space only, decodes to no bytes.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// The first `max_bytes` bytes that base64_decode_lenient gives for `text` (all of them when it
// gives fewer), read by the same rules from the start of `text` only as far as they need: a fault
// further on is not seen. nullopt when the part read already fails.
std::optional<std::string> base64_decode_lenient_head(std::string_view text, std::size_t max_bytes);

}  // namespace irvo
