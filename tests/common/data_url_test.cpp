/*
 * Checks how data URLs are read, with one table of URLs shared by two tests. The first reads each
 * URL whole and compares fault, bytes and header. The second asks for heads of growing length and
 * expects prefixes of the same bytes, skipping rows that name a fault, because whether a head
 * fails depends on how far it has to read. Single checks after that loop cover faults in heads.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/data_url/data_url.h"

namespace {

using irvo::DataUrl;
using irvo::DataUrlFault;
using irvo::read_data_url;
using irvo::read_data_url_head;

struct Case {
    std::string url;
    std::string bytes;  // meant when `fault` is kNone
    // Rows that leave this out expect success. A row with a fault has its empty `bytes` compared
    // as well, so a failed reading must return no bytes.
    DataUrlFault fault = DataUrlFault::kNone;
};

const Case kCases[] = {
    // Marked Base64: either alphabet, white space skipped, escapes undone first.
    {"data:text/plain;base64,aGk=", "hi"},
    {"data:;base64,-_-_", "\xfb\xff\xbf"},
    {"data:application/octet-stream;base64,+/+/", "\xfb\xff\xbf"},
    {"data:text/plain;base64,aGVs\r\nbG8g\nd29y bGQ=", "hello world"},
    {"data:text/plain;base64,aGk%3D", "hi"},
    {"data:text/plain;base64,", ""},
    {"data:text/plain;base64, \r\n", ""},
    // The marker is the header's last parameter, in any capitals; the others are not read here.
    {"data:text/plain;charset=utf-8;base64,aGk=", "hi"},
    {"data:text/plain;name=a.txt;BASE64,aGk=", "hi"},
    {"  data: Image/Png ;Base64 ,aGk=", "hi"},
    {"data:text/plain;base64;charset=utf-8,aGk=", "aGk="},
    // Not marked: percent-encoded text, "+" and every other character standing for itself.
    {"data:text/plain,Hello%20World", "Hello World"},
    {"data:,A+B%2b%2F", "A+B+/"},
    {"data:text/plain;charset=utf-8,%E2%82%ac \xc3\xa9", "\xe2\x82\xac \xc3\xa9"},
    {"data:text/plain,a,b\r\n", "a,b\r\n"},
    {"data:text/plain,", ""},
    {"data:text/plainbase64,aGk=", "aGk="},
    // Faults.
    {"data:text/plain;base64", "", DataUrlFault::kNoComma},
    {"data:text/plain;base64,aGk", "hi"},  // padding is not required
    {"data:application/octet-stream;base64,QQ==QkM=", "ABC"},  // each padded group read
    {"data:application/octet-stream;base64,QQ%3D%3DQkM%3D", "ABC"},
    {"data:text/plain;base64,aGk=a", "", DataUrlFault::kNotBase64},  // one over a whole group
    {"data:text/plain;base64,SGVs!bG8=", "", DataUrlFault::kNotBase64},
    {"data:text/plain;base64,SGVs%21bG8=", "", DataUrlFault::kNotBase64},
    {"data:text/plain;base64,+/-_", "", DataUrlFault::kNotBase64},
    {"data:text/plain;base64,Zm9v%2B%2F-_", "", DataUrlFault::kNotBase64},
    {"data:text/plain;base64,@@@@ !!!!", "", DataUrlFault::kNotBase64},
    {"data:text/plain;base64,=", "", DataUrlFault::kNotBase64},
    {"data:text/plain;base64,YWJj\xc3\xa9", "", DataUrlFault::kNotBase64},
    {"data:text/plain,100%", "", DataUrlFault::kBadEscape},
    {"data:text/plain,%4", "", DataUrlFault::kBadEscape},
    {"data:text/plain,%G0", "", DataUrlFault::kBadEscape},
    {"data:text/plain;base64,aGk%3", "", DataUrlFault::kBadEscape},
};

TEST(DataUrl, ReadsEachKindOfDataAsTheBytesMeant) {
    for (const Case& c : kCases) {
        const DataUrl read = read_data_url(c.url);
        EXPECT_EQ(read.fault, c.fault) << c.url;
        EXPECT_EQ(read.bytes, c.bytes) << c.url;
        // The expected header ends before the first comma: "data:text/plain,a,b" has the header
        // "data:text/plain". With no comma, find gives npos and substr the whole URL, so the
        // header is not compared for that fault.
        if (c.fault != DataUrlFault::kNoComma) {
            EXPECT_EQ(read.header, c.url.substr(0, c.url.find(','))) << c.url;
        }
    }
}

TEST(DataUrl, TheHeadIsTheStartOfTheWholeReadingAndReadsOnlyAsFarAsNeeded) {
    for (const Case& c : kCases) {
        if (c.fault != DataUrlFault::kNone) continue;
        // Goes one past the size to show that asking for too much gives all there is: for "hi", n
        // runs from 0 to 3 and expects "", "h", "hi" and "hi".
        for (std::size_t n = 0; n <= c.bytes.size() + 1; ++n) {
            const DataUrl head = read_data_url_head(c.url, n);
            EXPECT_EQ(head.fault, DataUrlFault::kNone) << c.url << " " << n;
            EXPECT_EQ(head.bytes, c.bytes.substr(0, n)) << c.url << " " << n;
        }
    }
    // Two bytes stand before the bad escape, so a head of 2 is complete without it; a third byte
    // needs %zz and brings the fault.
    EXPECT_EQ(read_data_url_head("data:,ab%zz", 2).bytes, "ab");
    EXPECT_EQ(read_data_url_head("data:,ab%zz", 3).fault, DataUrlFault::kBadEscape);
    // Zm9v is one whole group and gives the 3 bytes of "foo"; a fourth byte needs the next group,
    // which mixes the two alphabets.
    EXPECT_EQ(read_data_url_head("data:;base64,Zm9v+-_/", 3).bytes, "foo");
    EXPECT_EQ(read_data_url_head("data:;base64,Zm9v+-_/", 4).fault, DataUrlFault::kNotBase64);
    EXPECT_EQ(read_data_url_head("data:;base64,@@@@", 4).fault, DataUrlFault::kNotBase64);
    EXPECT_EQ(read_data_url_head("data:;base64", 4).fault, DataUrlFault::kNoComma);
}

}  // namespace
