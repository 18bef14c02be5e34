/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and writes them as lower-case hex. Both
 * public functions drive the same small wrapper: construct it, feed it bytes through update, then
 * call hex once. sha256_hex passes its input in one go, while sha256_file feeds each block as it
 * is read.
 */
#include "common/sha256/sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace irvo {
namespace {

constexpr std::size_t kBlockSize = 1048576;

// One running digest; the OpenSSL context is freed with the object.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("sha256: cannot initialise the digest");
    }

    void update(const void* data, std::size_t size) {
        if (EVP_DigestUpdate(ctx_.get(), data, size) != 1) throw std::runtime_error("sha256: digest update failed");
    }

    // Finalising ends the digest: the context takes no more updates until it is initialised again,
    // so this must be the last call on an object.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1)
            throw std::runtime_error("sha256: digest finalisation failed");
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        out.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            // Each byte gives two digits, high nibble first: 0xa7 becomes "a7".
            out.push_back(kDigits[digest[i] >> 4]);
            out.push_back(kDigits[digest[i] & 0x0F]);
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

[[noreturn]] void throw_file_error(const char* what, const std::filesystem::path& path, int err) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes.data(), bytes.size());
    return digest.hex();
}

std::string sha256_file(const std::filesystem::path& path) {
    // unique_ptr skips its deleter for a null pointer, so fclose is not called when the open
    // fails.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) throw_file_error("sha256_file: cannot open file", path, errno);
    Sha256 digest;
    std::vector<unsigned char> block(kBlockSize);
    for (;;) {
        std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        if (got > 0) digest.update(block.data(), got);
        // A short read means end of file or an error, and ferror tells them apart. A file of
        // exactly 1 MiB takes a second pass that reads 0 bytes.
        if (got < block.size()) {
            if (std::ferror(file.get())) throw_file_error("sha256_file: cannot read file", path, errno);
            break;
        }
    }
    return digest.hex();
}

}  // namespace irvo
