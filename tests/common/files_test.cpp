#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

TEST(MakeFoldersNofollow, CreatesAndReopensFoldersButNeverGoesThroughALink) {
  namespace fs = std::filesystem;
  const test::TempFolder root;
  const test::TempFolder outside;

  const FolderHandle made = make_folders_nofollow(root.path(), "a/b/c");
  EXPECT_EQ(made.path(), root.path() / "a" / "b" / "c");
  EXPECT_TRUE(fs::is_directory(root.path() / "a/b/c"));
  struct stat opened {};
  struct stat named {};
  ASSERT_EQ(::fstat(made.fd(), &opened), 0);
  ASSERT_EQ(::stat((root.path() / "a/b/c").c_str(), &named), 0);
  EXPECT_TRUE(opened.st_ino == named.st_ino && opened.st_dev == named.st_dev);
  EXPECT_NO_THROW(make_folders_nofollow(root.path(), "a/b/c/"));  // existing ones are reused

  fs::create_directory_symlink(outside.path(), root.path() / "a/link");
  fs::create_symlink(outside.path() / "missing", root.path() / "a/dangling");
  std::ofstream(root.path() / "a/file") << "x";
  const struct {
    std::string relative;
    int error;
  } refused[] = {
      {"a/link", ENOTDIR},        {"a/link/x", ENOTDIR}, {"a/dangling/x", ENOTDIR}, {"a/file/x", ENOTDIR},
      {"a/../../escape", EINVAL}, {"./a", EINVAL},      {"/tmp", EINVAL},
  };
  for (const auto& r : refused) {
    try {
      make_folders_nofollow(root.path(), r.relative);
      ADD_FAILURE() << r.relative;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), r.error) << r.relative << ": " << error.what();
    }
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape"));
}

}  // namespace
}  // namespace irvo
