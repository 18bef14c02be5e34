#include <openssl/crypto.h>

#include "common/sha256/sha256.h"

namespace irvo {

bool secrets_equal(std::string_view presented, std::string_view stored) {
    const std::string a = sha256_hex(presented);
    const std::string b = sha256_hex(stored);
    // Equal digests of unequal texts would need a SHA-256 collision.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace irvo
