// Fuzz target: an uploaded CSV file read into text by the project-file reader (quotes, separators,
// line ends, byte order marks and encodings as a user's file may hold them).

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "embrix/services/project_file_index/project_file_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // no bytes: the reader would read the (missing) file instead
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        (void)irvo::services::read_file_text("upload.csv", bytes);
    } catch (const std::runtime_error&) {
        // a file the reader refuses, with its reason
    }
    return 0;
}
