#include <gtest/gtest.h>

#include <string>

#include "common/files/files.h"

namespace irvo {
namespace {

TEST(SafeFilename, CasesFromClientNames) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "upload.bin"},
      {"   ", "upload.bin"},
      {" . . ..", "upload.bin"},
      {"folder/", "upload.bin"},
      {"..", "upload.bin"},
      {"a/b/c.txt", "c.txt"},
      {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"x/y\\z/final name.doc", "final name.doc"},
      {"my file (1).txt", "my file _1_.txt"},
      {"a&&b.txt", "a_b.txt"},
      {"caf\xC3\xA9s.txt", "caf_s.txt"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80.png", "_.png"},
      {".hidden.", "hidden"},
      {"report-v1_final.txt", "report-v1_final.txt"},
      {"  spaced name.txt \t", "spaced name.txt"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"a\xFF\xFE" "b", "a_b"},
      {"../../etc/passwd", "passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_filename(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace irvo
