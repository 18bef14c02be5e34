#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "common/base64/base64.h"

namespace {

using irvo::base64_decode;
using irvo::base64_decode_lenient;
using irvo::base64_decode_lenient_head;
using irvo::base64_encode;

struct Pair {
    std::string bytes;
    std::string text;
};

const Pair kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xff\xfe\x00\x3e", 4), "//4APg=="},
};

TEST(Base64, EncodeAndStrictDecodeKnownVectors) {
    for (const auto& v : kRfcVectors) {
        EXPECT_EQ(base64_encode(v.bytes), v.text);
        EXPECT_EQ(base64_decode(v.text), v.bytes) << v.text;
        EXPECT_EQ(base64_decode_lenient(v.text), v.bytes) << v.text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, StrictDecodeRefusesAnythingNonCanonical) {
    for (const char* bad : {"Zm9", "Zm9vY", "Zm9v\n", " Zm9v", "Zm-v", "Zm_v", "Zg=", "Z===", "Zm=v",
                            "Zg==Zg==", "Zh==", "Zm9=", "====", "Zm9v\xc3\xa9"}) {
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
    }
}

// The lenient reader's rules, one payload each: what it gives, or nullopt where it fails.
struct LenientCase {
    std::string text;
    std::optional<std::string> expected;
};
const LenientCase kLenientCases[] = {
    // Unpadded, of each length: the length says the bytes; one over a whole group says none.
    {"", std::string()},
    {"Q", std::nullopt},
    {"QU", "A"},
    {"QUJ", "AB"},
    {"QUJD", "ABC"},
    {"QUJDR", std::nullopt},
    {"QUJDRA", "ABCD"},
    {"QUJDREU", "ABCDE"},
    {"aGVsbG8", "hello"},
    {"plain words", std::string("\xa6\x56\xa2\x9f\x0a\x2b\x76", 7)},
    {"plain words ok", std::string("\xa6\x56\xa2\x9f\x0a\x2b\x76\xca\x24", 9)},
    // White space anywhere is skipped: blanks, tabs, line breaks, form feeds, vertical tabs.
    {"aGVs bG8=\n", "hello"},
    {"QU\nJD\r\n", "ABC"},
    {" \t\r\n\f\v", std::string()},
    {"Q\tU\fJ\vD", "ABC"},
    {"QQ= =", "A"},
    // Padding inside: each padded group is read and reading goes on, so payloads written one
    // after another give the bytes of each.
    {"QQ==QkM=", "ABC"},
    {"QQ==QUJD", "AABC"},
    {"SGVsbG8=IHdvcmxk", "Hello world"},
    {"QUI=Q0Q=RQ==", "ABCDE"},
    {"QQ==\r\nQkM=\r\n", "ABC"},
    {"QQ=QkM=", "ABC"},  // padding short of its group's four
    {"QQ=", "A"},
    {"QQ==QkM", "ABC"},  // a padded payload, then an unpadded one
    {"QQ==Q", std::nullopt},  // one over a whole group, counted across the padding
    {"QQ==Q===", std::nullopt},
    // An "=" that pads no group, or past the room its group has, fails.
    {"Q=", std::nullopt},
    {"Q=Q==", std::nullopt},
    {"=QQ==", std::nullopt},
    {"QU=J=", std::nullopt},
    {"QQ===", std::nullopt},
    {"QUJ==", std::nullopt},
    {"QUJD====", std::nullopt},
    {"QUJD=", std::nullopt},
    {"===", std::nullopt},
    // Stray characters fail, wherever they stand; so does a byte outside ASCII.
    {"SGVs!bG8=", std::nullopt},
    {"QQ==!", std::nullopt},
    {"!QQ==", std::nullopt},
    {"QQ==\x01", std::nullopt},
    {"@@@@", std::nullopt},
    {"QUJD.", std::nullopt},
    {"Zm9v\xc3\xa9", std::nullopt},
    {"QQ==\xc3\xa9", std::nullopt},
    // Both alphabets, each read as what it stands for; the two mixed fail.
    {"-_-_", "\xfb\xff\xbf"},
    {"+/+/", "\xfb\xff\xbf"},
    {"-w==", "\xfb"},
    {"-w", "\xfb"},
    {"Zm9v\n-_-_", "foo\xfb\xff\xbf"},
    {"+/-_", std::nullopt},  // which alphabet was meant cannot be told
    {"_w+w", std::nullopt},
    {"-w==+w==", std::nullopt},
    {"Zm9v-YmFy", std::nullopt},  // "-" is data, not a character to skip: nine of them
    // The bits of a group's last character that give no byte are dropped.
    {"QR==", "A"},
    {"QR", "A"},
    {"QUK=QR", "ABA"},
};

TEST(Base64, LenientDecodeRules) {
    for (const auto& c : kLenientCases) EXPECT_EQ(base64_decode_lenient(c.text), c.expected) << c.text;
}

TEST(Base64, LenientHeadIsTheStartOfTheWholeDecodingReadOnlyAsFarAsNeeded) {
    for (const auto& c : kLenientCases) {
        if (!c.expected) continue;
        const std::string& whole = *c.expected;
        for (std::size_t n = 0; n <= whole.size() + 1; ++n) {
            EXPECT_EQ(base64_decode_lenient_head(c.text, n), whole.substr(0, n)) << c.text << " " << n;
        }
    }
    // A fault past the bytes asked for is not seen; one before them is.
    EXPECT_EQ(base64_decode_lenient_head("Zm9vYmFy\xc3\xa9", 3), "foo");
    EXPECT_EQ(base64_decode_lenient_head("Zm9vY", 3), "foo");
    EXPECT_EQ(base64_decode_lenient_head("Zm9vY", 4), std::nullopt);
    EXPECT_EQ(base64_decode_lenient_head("QQ==QkM=!", 3), "ABC");
    EXPECT_EQ(base64_decode_lenient_head("QQ==!QkM=", 2), std::nullopt);
    EXPECT_EQ(base64_decode_lenient_head("Zm9v+-_/", 3), "foo");
    EXPECT_EQ(base64_decode_lenient_head("Zm9v+-_/", 4), std::nullopt);
    EXPECT_EQ(base64_decode_lenient_head("Zm\xc3\xa9"
                                         "9v",
                                         2),
              std::nullopt);
}

// Random payloads, whose text holds "-" and "_" in the URL-safe alphabet: in either alphabet,
// broken into lines or not, padded or not, and encoded in chunks written one after another, each
// decodes to the bytes sent.
TEST(Base64, LenientDecodeReadsEitherAlphabetOfRandomPayloads) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        std::string bytes(3000 + round % 3, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        const std::string standard = base64_encode(bytes);
        std::string url_safe = standard;
        std::replace(url_safe.begin(), url_safe.end(), '+', '-');
        std::replace(url_safe.begin(), url_safe.end(), '/', '_');
        ASSERT_NE(url_safe, standard) << "a payload without characters 62 and 63 shows nothing";
        std::string lines;
        for (std::size_t at = 0; at < url_safe.size(); at += 76) lines += url_safe.substr(at, 76) + "\r\n";
        std::string unpadded = url_safe;
        unpadded.erase(std::remove(unpadded.begin(), unpadded.end(), '='), unpadded.end());
        std::string chunks;
        const std::size_t chunk = 100 + round;
        for (std::size_t at = 0; at < bytes.size(); at += chunk) chunks += base64_encode(bytes.substr(at, chunk));
        for (const std::string& text : {standard, url_safe, lines, unpadded, chunks}) {
            EXPECT_EQ(base64_decode_lenient(text), bytes) << "round " << round;
        }
    }
}

}  // namespace
