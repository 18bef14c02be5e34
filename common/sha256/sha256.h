#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace irvo {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's content as 64 lower-case hexadecimal digits, read in blocks of 1 MiB so
// that memory use does not grow with the file. A file that cannot be opened or read (missing,
// no permission, a folder) throws std::filesystem::filesystem_error carrying the path and the
// system's error code (e.g. std::errc::no_such_file_or_directory).
std::string sha256_file(const std::filesystem::path& path);

// Whether two secrets (a presented token and the stored one) are equal, in a time that depends on
// neither's content nor on where they differ: their digests are compared in constant time.
bool secrets_equal(std::string_view presented, std::string_view stored);

}  // namespace irvo
