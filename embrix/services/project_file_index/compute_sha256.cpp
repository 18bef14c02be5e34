/*
 * Hands the bytes to the common hash helper and returns its hexadecimal text.
 */
#include "common/sha256/sha256.h"
#include "embrix/services/project_file_index/project_file_index.h"

namespace irvo::services {

std::string compute_sha256(std::string_view file_bytes) {
    return sha256_hex(file_bytes);
}

}  // namespace irvo::services
