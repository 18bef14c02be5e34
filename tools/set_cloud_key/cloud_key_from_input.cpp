/*
 * Turns raw input into the key to store: white space around it is removed, and anything but one
 * line of valid UTF-8 is refused with KeyRefused.
 */
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"
#include "tools/set_cloud_key/set_cloud_key.h"

namespace irvo::set_cloud_key {

std::string cloud_key_from_input(std::string_view input) {
    constexpr std::string_view kNothingStored = ": nothing was stored.";
    if (input.find('\0') != std::string_view::npos) {
        throw KeyRefused(std::string("The key holds a NUL character") + std::string(kNothingStored));
    }
    if (!is_valid_utf8(input)) {
        throw KeyRefused(std::string("The key is not UTF-8 text") + std::string(kNothingStored));
    }
    // Trimming comes before the control character check, so only what remains of the key can be
    // refused there.
    std::string key = trim(input);
    if (key.empty()) {
        throw KeyRefused(std::string("No key given") + std::string(kNothingStored));
    }
    for (const char c : key) {
        // A plain char may be signed; bytes from 0x80 up would then count as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            throw KeyRefused(std::string("The key must be one line without control characters") +
                             std::string(kNothingStored));
        }
    }
    return key;
}

}  // namespace irvo::set_cloud_key
