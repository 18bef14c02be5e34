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

TEST(Base64, LenientDecodeRules) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", std::string()},
        {"aGVs bG8=\n", "hello"},  // blanks and line breaks are skipped
        {"QU\nJD\r\n", "ABC"},
        {"-_-_", "\xfb\xff\xbf"},  // the URL-safe alphabet, read as what it stands for
        {"+/+/", "\xfb\xff\xbf"},
        {"-w==", "\xfb"},
        {"Zm9v\n-_-_", "foo\xfb\xff\xbf"},
        {"+/-_", std::nullopt},  // the two alphabets mixed: which one was meant cannot be told
        {"_w+w", std::nullopt},
        {"Zm9v-YmFy", std::nullopt},  // "-" is data, not a character to skip: nine of them
        {"QQ==QUJD", "A"},  // "=" completing a group ends the data
        {"QUJD====", "ABC"},
        {"QQ= =xx", "A"},  // skipped characters between the "=" do not matter
        {"Q=Q==", "A"},    // an "=" that cannot complete a group is skipped
        {"=QQ==", "A"},
        {"QU=J=", "AB"},
        {"===", std::string()},
        {"QR==", "A"},         // stray low bits are tolerated
        {"QQ", std::nullopt},  // incomplete final group
        {"QQ=", std::nullopt},
        {"QUJ", std::nullopt},
        {"Q", std::nullopt},
        {"Q===", std::nullopt},
        {"QUJDR", std::nullopt},
        {"aGVsbG8", std::nullopt},
        {"plain words", std::nullopt},  // ten letters: two left over
        {"plain words ok", std::string("\xa6\x56\xa2\x9f\x0a\x2b\x76\xca\x24", 9)},
        {"Zm9v\xc3\xa9", std::nullopt},  // not ASCII
        {"QQ==\xc3\xa9", std::nullopt},  // not ASCII, even after the end of the data
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode_lenient(c.text), c.expected) << c.text;
}

TEST(Base64, LenientHeadIsTheStartOfTheWholeDecodingReadOnlyAsFarAsNeeded) {
    for (const std::string text : {"", "aGVs bG8=\n", "QU\nJD\r\n", "-_-_Zm9v", "QQ==QUJD", "Q=Q=="}) {
        const std::string whole = *base64_decode_lenient(text);
        for (std::size_t n = 0; n <= whole.size() + 1; ++n) {
            EXPECT_EQ(base64_decode_lenient_head(text, n), whole.substr(0, n)) << text << " " << n;
        }
    }
    // A fault past the bytes asked for is not seen; one before them is.
    EXPECT_EQ(base64_decode_lenient_head("Zm9vYmFy\xc3\xa9", 3), "foo");
    EXPECT_EQ(base64_decode_lenient_head("Zm9vY", 3), "foo");
    EXPECT_EQ(base64_decode_lenient_head("Zm9vY", 4), std::nullopt);
    EXPECT_EQ(base64_decode_lenient_head("Zm9v+-_/", 3), "foo");
    EXPECT_EQ(base64_decode_lenient_head("Zm9v+-_/", 4), std::nullopt);
    EXPECT_EQ(base64_decode_lenient_head("Zm\xc3\xa9"
                                         "9v",
                                         2),
              std::nullopt);
}

// Random payloads, whose text holds "-" and "_" in the URL-safe alphabet: in either alphabet,
// broken into lines or not, each decodes to the bytes sent.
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
        for (const std::string& text : {standard, url_safe, lines}) {
            EXPECT_EQ(base64_decode_lenient(text), bytes) << "round " << round;
        }
    }
}

}  // namespace
