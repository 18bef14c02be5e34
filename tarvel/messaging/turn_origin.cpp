/*
 * Writes a turn's origin into a request header value and reads it back. The value is a random
 * secret of the process, a blank and the origin's word. Only that exact form with the owner's word
 * reads as owner_channel, so a value kept from before a restart reads as restricted; no header at
 * all reads as local.
 */
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "tarvel/messaging/messaging.h"

namespace irvo::messaging {
namespace {

constexpr std::string_view kOwnerWord = "owner";
constexpr std::string_view kRestrictedWord = "restricted";

// A random secret of this process, made on first use, as 64 hexadecimal digits.
const std::string& process_secret() {
    // The initialiser runs once even when threads race for it; if it throws, the next call tries
    // again.
    static const std::string secret = [] {
        std::array<unsigned char, 32> bytes{};
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw std::runtime_error("no random bytes for the turn-origin secret");
        }
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        for (unsigned char byte : bytes) {
            // The high half goes first: byte 0x3f becomes "3f".
            text += digits[byte >> 4];
            text += digits[byte & 0x0f];
        }
        return text;
    }();
    return secret;
}

bool holds_secret(std::string_view value) {
    const std::string& secret = process_secret();
    // The size check must come first: it keeps both the index and the 64-byte compare inside
    // value. CRYPTO_memcmp takes the same time wherever the bytes differ.
    return value.size() > secret.size() && value[secret.size()] == ' ' &&
           CRYPTO_memcmp(value.data(), secret.data(), secret.size()) == 0;
}

}  // namespace

std::string turn_origin_header_value(TurnOrigin origin) {
    switch (origin) {
        case TurnOrigin::owner_channel:
            return process_secret() + " " + std::string(kOwnerWord);
        case TurnOrigin::restricted_channel:
            return process_secret() + " " + std::string(kRestrictedWord);
        case TurnOrigin::local:
            break;
    }
    throw std::invalid_argument("a local turn carries no origin header");
}

TurnOrigin turn_origin_of_header(const std::optional<std::string>& header_value) {
    if (!header_value) {
        return TurnOrigin::local;
    }
    const std::string_view value = *header_value;
    // The + 1 steps over the blank; what follows must be the word alone.
    if (holds_secret(value) && value.substr(process_secret().size() + 1) == kOwnerWord) {
        return TurnOrigin::owner_channel;
    }
    // The bridges' restricted turns, and anything else that names a bridge: a client can only
    // ever restrict itself with this header.
    return TurnOrigin::restricted_channel;
}

TurnOrigin turn_origin(const Request& request) {
    return turn_origin_of_header(request.header(kTurnOriginHeader));
}

}  // namespace irvo::messaging
