/*
 * Checks SHA-256 digests of texts and files, and the comparison of secrets. The text digest is
 * first held to known values; the file digest is then compared with it on generated content, so a
 * failure in the first test also puts the second in doubt. The tests that touch the disk each work
 * in their own temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "common/sha256/sha256.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(irvo::sha256_hex(""), kEmptyDigest);
    EXPECT_EQ(irvo::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(irvo::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A NUL byte is input like any other: stopping at it would give the digest of the empty text.
    EXPECT_EQ(irvo::sha256_hex(std::string(1, '\0')),
              "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

TEST(Sha256, FileDigestMatchesOneShotDigest) {
    irvo::test::TempFolder dir;
    const fs::path empty = dir.path() / "empty";
    std::ofstream(empty).close();
    EXPECT_EQ(irvo::sha256_file(empty), kEmptyDigest);

    // Several blocks and a partial last one.
    std::string content(5 * 1048576 + 123, '\0');
    // The fixed seed yields the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(42);
    for (auto& byte : content) byte = static_cast<char>(random());
    const fs::path big = dir.path() / "big.bin";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(big, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_EQ(irvo::sha256_file(big), irvo::sha256_hex(content));

    // Exactly one block: the read that follows it finds nothing.
    const fs::path one_block = dir.path() / "one.bin";
    std::ofstream(one_block, std::ios::binary).write(content.data(), 1048576);
    EXPECT_EQ(irvo::sha256_file(one_block), irvo::sha256_hex(std::string_view(content).substr(0, 1048576)));
}

TEST(Sha256, UnreadablePathsThrow) {
    irvo::test::TempFolder dir;
    try {
        irvo::sha256_file(dir.path() / "missing.txt");
        FAIL() << "no error for a missing file";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), dir.path() / "missing.txt");
    }
    try {
        // On Linux a folder can be opened for reading and only the read fails, so an error check
        // at opening alone would miss this case.
        irvo::sha256_file(dir.path());
        FAIL() << "no error for a folder";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::is_a_directory);
    }
}

TEST(SecretsEqual, ComparesWholeTexts) {
    EXPECT_TRUE(irvo::secrets_equal("sk-123", "sk-123"));
    // A text that is only the beginning of the other must not count as equal.
    EXPECT_FALSE(irvo::secrets_equal("sk-12", "sk-123"));
    EXPECT_FALSE(irvo::secrets_equal("sk-124", "sk-123"));
    EXPECT_FALSE(irvo::secrets_equal("", "sk-123"));
    EXPECT_TRUE(irvo::secrets_equal("", ""));
}

}  // namespace
