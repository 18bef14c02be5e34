#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/files/files.h"
#include "tests/support/temp_folder.h"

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

namespace fs = std::filesystem;

std::string read_all(const UniqueFd& file) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::pread(file.get(), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// root/ holds a.txt, sub/b.txt, a link to a file inside, one to a file outside and one to a folder.
class FilesBelow : public ::testing::Test {
 protected:
  FilesBelow() {
    fs::create_directories(root() / "sub");
    std::ofstream(root() / "a.txt") << "a";
    std::ofstream(root() / "sub" / "b.txt") << "b";
    std::ofstream(dir_.path() / "secret.txt") << "secret";
    fs::create_symlink(root() / "a.txt", root() / "link_in");
    fs::create_symlink(dir_.path() / "secret.txt", root() / "link_out");
    fs::create_symlink(root() / "sub", root() / "sub_link");
  }
  fs::path root() const { return dir_.path() / "root"; }

  irvo::test::TempFolder dir_;
};

TEST_F(FilesBelow, OpenBeneathFollowsNoLinkAndNeverLeaves) {
  const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const struct {
    const char* path;
    const char* text;  // nullptr: nothing opens; "": a folder
  } cases[] = {
      {"a.txt", "a"},       {"sub/b.txt", "b"},      {"/sub//./b.txt", "b"}, {"sub", ""},
      {"", ""},             {"link_in", nullptr},    {"link_out", nullptr},  {"sub_link/b.txt", nullptr},
      {"sub_link", nullptr}, {"sub/../a.txt", nullptr}, {"..", nullptr},     {"missing", nullptr},
      {"a.txt/x", nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<UniqueFd> opened = open_beneath(folder, c.path);
    ASSERT_EQ(opened.has_value(), c.text != nullptr) << c.path;
    if (opened) {
      const std::string expected = c.text;
      EXPECT_EQ(is_folder(*opened), expected.empty()) << c.path;
      if (!expected.empty()) {
        EXPECT_EQ(read_all(*opened), expected) << c.path;
      }
    }
  }
  EXPECT_FALSE(open_beneath(folder, std::string("a.txt\0x", 7)).has_value());
  EXPECT_FALSE(open_beneath(UniqueFd(), "a.txt").has_value());
}

TEST_F(FilesBelow, ResolveAndOpenUnderFollowLinksThatStayInside) {
  const fs::path real_root = fs::canonical(root());
  EXPECT_EQ(resolve_under(root(), "/sub/./b.txt"), real_root / "sub" / "b.txt");
  EXPECT_EQ(resolve_under(root(), "link_in"), real_root / "a.txt");
  for (const char* outside : {"../secret.txt", "link_out", "sub/../../secret.txt"}) {
    EXPECT_FALSE(resolve_under(root(), outside).has_value()) << outside;
    EXPECT_FALSE(open_under(root(), outside).has_value()) << outside;
  }
  EXPECT_FALSE(resolve_under(root(), std::string("a.txt\0x", 7)).has_value());
  EXPECT_FALSE(resolve_under(dir_.path() / "missing-root", "a").has_value());

  const std::optional<OpenedUnder> linked = open_under(root(), "sub_link/b.txt");
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->path, real_root / "sub" / "b.txt");
  EXPECT_EQ(read_all(linked->fd), "b");
  const std::optional<OpenedUnder> top = open_under(root(), "/");
  ASSERT_TRUE(top.has_value());
  EXPECT_TRUE(is_folder(top->fd));
  EXPECT_FALSE(is_regular_file(top->fd));
  EXPECT_FALSE(open_under(root(), "missing").has_value());
}

}  // namespace
}  // namespace irvo
