#pragma once

// The set_cloud_key program: stores the Irvo cloud key, read from standard input, for the local
// user of the running pack's database (scripts/set-cloud-key.sh runs it).

#include <stdexcept>
#include <string>
#include <string_view>

namespace irvo::set_cloud_key {

// Input that cannot be a key. The message says why and never holds the input.
class KeyRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Most bytes read as a key; longer input is refused rather than cut.
inline constexpr std::size_t MAX_INPUT_BYTES = 64 * 1024;

// The key typed or sent on `fd`. On a terminal: `prompt` on standard error, then one line read
// with echo off (the terminal's mode comes back also when a signal ends the program). Otherwise
// everything up to the end of the input. Throws KeyRefused for input over MAX_INPUT_BYTES and
// std::system_error when reading fails.
std::string read_key_input(int fd, std::string_view prompt);

// The key in `input`: surrounding white space (the line end among it) removed. Throws KeyRefused
// when the input holds a NUL character, is not UTF-8, is blank, or keeps a control character
// (a second line, a tab) after trimming: such a key could not be sent in a request header.
std::string cloud_key_from_input(std::string_view input);

// Stores `key` as the local_api_key of the local user of the running pack's database, first
// bringing the database to the current schema as the server's start-up does and creating the
// local user when there is none; active_pack_id becomes `pack_id`. The schema step's progress
// lines are not printed. Throws when the database cannot be reached or refuses the value.
void store_cloud_key(const std::string& key, const std::string& pack_id);

}  // namespace irvo::set_cloud_key
