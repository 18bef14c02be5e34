#pragma once

// File helpers shared by every area: reading a whole file, safe names for files sent by clients,
// and folders opened without following links (folder_handle.h).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/files/folder_handle.h"

namespace irvo {

// The bytes of a file. Throws std::system_error (naming the path) when it cannot be read,
// a folder included.
std::string read_file_bytes(const std::filesystem::path& path);

// Turns a client-sent name into one safe file-name component: trims white space, keeps the
// part after the last "/" or "\", replaces each run of characters outside [A-Za-z0-9._ -] by
// "_", trims spaces and dots at both ends; "upload.bin" when nothing is left. Never empty,
// never "." or "..", never holds a separator. An absent name is passed as "".
std::string safe_filename(std::string_view name);

}  // namespace irvo
