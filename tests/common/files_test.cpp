/*
 * Runs the file helpers against real files, folders, links and a FIFO, and checks both what they
 * return and what they leave on disk. The name tests come first and are mostly tables: cleaning,
 * cutting to length, telling sent names apart, refusing what is not one name. The disk tests work
 * in temporary folders, often with something placed outside the folder under test, so that going
 * through a link or ".." would leave a trace or open the wrong file. Two ways of opening are set
 * against each other: open_beneath refuses links, while open_under follows them and judges where
 * they end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/files/files.h"
#include "common/text/utf8_decode.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

// Together the rows give these rules: the part after the last slash or backslash is taken, white
// space and dots are trimmed from its ends, each run of characters not allowed becomes one "_",
// and an empty rest becomes "upload.bin". So "a&&b.txt" gives "a_b.txt", while the brackets of
// "(1)" are two runs and give "_1_". Some literals are split because a following b or f would be
// read as a further digit of the \x escape.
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
        {"caf\xC3\xA9s.txt", "caf\xC3\xA9s.txt"},
        // Letters and digits of every script stay, with their combining marks.
        {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "\xE6\x8A\xA5\xE5\x91\x8A.pdf"},
        {"C:\\\xE6\x96\x87\xE4\xBB\xB6\\\xE5\x90\x88\xE5\x90\x8C.pdf", "\xE5\x90\x88\xE5\x90\x8C.pdf"},
        {"\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD9\xA3.docx",
         "\xD0\xBE\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xD9\xA3.docx"},
        {"\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87.txt",
         "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87.txt"},
        {"e\xCC\x81t\xC3\xA9.md", "e\xCC\x81t\xC3\xA9.md"},
        // Separators, format and control characters, odd spaces and symbols of any script do not.
        {"invoice\xE2\x80\xAE"
         "fdp.exe",
         "invoice_fdp.exe"},
        {"a\xEF\xBC\x8F"
         "b\xE2\x88\x95"
         "c.txt",
         "a_b_c.txt"},
        {"a\xC2\xA0"
         "b\xE2\x80\x8B"
         "c.txt",
         "a_b_c.txt"},
        {"\xE3\x80\x82\xE6\x8A\xA5\xE5\x91\x8A", "_\xE6\x8A\xA5\xE5\x91\x8A"},
        {".\xE6\x8A\xA5\xE5\x91\x8A.", "\xE6\x8A\xA5\xE5\x91\x8A"},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80.png", "_.png"},
        {".hidden.", "hidden"},
        {"report-v1_final.txt", "report-v1_final.txt"},
        {"  spaced name.txt \t", "spaced name.txt"},
        {std::string("a\0b.txt", 7), "a_b.txt"},
        {"a\xFF\xFE"
         "b",
         "a_b"},
        {"../../etc/passwd", "passwd"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_filename(c.in), c.out) << c.in;
}

// Names are cut to the file system's limit at a character boundary, keeping the extension and
// any numbering before it.
TEST(FitFileName, CutsTheStemAtACharacterBoundaryAndKeepsTheExtension) {
    const std::string bao = "\xE6\x8A\xA5";  // a 3-byte character
    // Repeats whole characters, while the limit counts bytes: 100 times bao is 300 bytes and has
    // to be cut, although it is only 100 characters.
    auto times = [](const std::string& piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The suffix goes between stem and extension, and the stem alone pays for the room: with
    // ".txt" and "_12", 255 - 4 - 3 leaves it 248 bytes. A leading dot starts no extension, so
    // ".bashrc" takes its suffix at the end. In the row with a blank before ".b", the 251 bytes
    // left for the stem end in " .", and trimming those two gives 249.
    const struct {
        std::string name, suffix, out;
    } cases[] = {
        {"notes.txt", "", "notes.txt"},
        {"notes.txt", "_2", "notes_2.txt"},
        {"README", "_3", "README_3"},
        {".bashrc", "_2", ".bashrc_2"},
        {std::string(255, 'a'), "", std::string(255, 'a')},
        {std::string(300, 'a') + ".txt", "", std::string(251, 'a') + ".txt"},
        {std::string(300, 'a') + ".txt", "_12", std::string(248, 'a') + "_12.txt"},
        // 83 characters of 3 bytes and ".txt" fill 253 bytes: an 84th would cut inside a character.
        {times(bao, 100) + ".txt", "", times(bao, 83) + ".txt"},
        {times(bao, 100) + ".mp4", "_2", times(bao, 83) + "_2.mp4"},
        {times("\xF0\x9F\x98\x80", 70) + ".md", "", times("\xF0\x9F\x98\x80", 63) + ".md"},
        // No dot or blank is left at the end of a cut stem.
        {std::string(249, 'a') + " .b" + std::string(10, 'c') + ".txt", "", std::string(249, 'a') + ".txt"},
        // An extension too long to leave room for a stem is cut as part of the name.
        {"a." + std::string(300, 'b'), "", "a." + std::string(253, 'b')},
    };
    for (const auto& c : cases) {
        const std::string fitted = fit_file_name(c.name, c.suffix);
        EXPECT_EQ(fitted, c.out) << c.name << " " << c.suffix;
        EXPECT_LE(fitted.size(), kMaxFileNameBytes);
    }

    // Safe names are cut by the same rule, after cleaning; what the client meant is kept storable.
    EXPECT_EQ(safe_filename("dir/" + times(bao, 100) + ".txt"), times(bao, 83) + ".txt");
    // The length 13 is passed because a plain literal would end at its NUL. The folder part is
    // dropped as for safe names, but the NUL and the invalid byte each become U+FFFD here, where
    // safe_filename puts "_".
    EXPECT_EQ(upload_base_name(std::string("C:\\x\\a\0b\xFF.txt", 13)),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD.txt");
    EXPECT_EQ(safe_filename(std::string("a\0b\xFF.txt", 8)), "a_b_.txt");
}

// Sent names that clean alike stay apart as text, byte for byte; plain names stay as they are.
TEST(SentName, TextTellsEveryByteApartAndNamelessNamesAreKnown) {
    // A NUL or a byte that is not valid UTF-8 is written as \x and two hex digits, and a backslash
    // is doubled. U+FFFD that was really sent stays itself, so it cannot be taken for a broken
    // byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        {"caf\xE9.txt", "caf\\xE9.txt"},
        {"caf\xE8.txt", "caf\\xE8.txt"},
        {std::string("caf\0.txt", 8), "caf\\x00.txt"},
        {"caf\xEF\xBF\xBD.txt", "caf\xEF\xBF\xBD.txt"},
        {"caf\\xE9.txt", "caf\\\\xE9.txt"},  // a sent backslash cannot pass for an escaped byte
        {"  a/b .txt", "  a/b .txt"},
        {"", ""},
    };
    std::set<std::string> texts;
    for (const auto& [sent, text] : cases) {
        EXPECT_EQ(sent_name_text(sent), text);
        EXPECT_TRUE(is_valid_utf8(text));
        texts.insert(text);
    }
    // The set drops duplicates, so equal sizes mean that no two sent names came out as the same
    // text.
    EXPECT_EQ(texts.size(), cases.size());

    // These names leave nothing once folders, blanks and dots are gone; in "a\\.." the backslash
    // counts as a separator and only ".." remains.
    for (const std::string nameless : {"", "/", "   ", "..", " . ", "dir/", "a\\.."}) {
        EXPECT_TRUE(is_nameless(nameless)) << nameless;
        EXPECT_EQ(safe_filename(nameless), "upload.bin");
    }
    // A sent "upload.bin" is a real name although nameless ones are cleaned to the same text. The
    // question must therefore be put to the name as sent, since the cleaned one no longer tells
    // the two apart.
    for (const std::string named : {"?", "upload.bin", "\xE9", ".a"}) {
        EXPECT_FALSE(is_nameless(named)) << named;
    }
}

TEST(PlainFileName, RefusesAnythingThatIsNotOneNameInAFolder) {
    for (const std::string good : {"a.docx", "..a", "a..", "name with spaces", ".hidden", "caf\xC3\xA9"}) {
        EXPECT_TRUE(is_plain_file_name(good)) << good;
    }
    // Dots are refused only when "." or ".." is the whole name; "..a" and "a.." above pass. The
    // list holds std::string so that the name with a NUL keeps its 3 bytes and is not cut to "a".
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "a/b", "/abs", "a\\b", "dir/", std::string("a\0b", 3)}) {
        EXPECT_FALSE(is_plain_file_name(bad)) << bad;
    }
}

TEST(WithinFolder, ComparesRealPathsByWholeComponents) {
    const TempDirectory root;
    const std::filesystem::path inside = root.path() / "docs";
    std::filesystem::create_directories(inside / "sub");
    // This name begins with the whole of "docs", so comparing the paths as plain text would
    // wrongly place it inside.
    std::filesystem::create_directories(root.path() / "docs-other");
    // The two links cross the border in opposite directions: one is spelled inside and leads out,
    // the other is spelled outside and leads in. In both cases the answer must follow the real
    // place, not the spelling.
    std::filesystem::create_symlink(root.path() / "docs-other", inside / "link-out");
    std::filesystem::create_symlink(inside / "sub", root.path() / "link-in");
    EXPECT_TRUE(real_path_is_within(inside, inside));
    // The last part need not exist, so a path can be checked before its file is created.
    EXPECT_TRUE(real_path_is_within(inside / "sub" / "missing.docx", inside));
    EXPECT_TRUE(real_path_is_within(root.path() / "link-in" / "x.docx", inside));
    EXPECT_TRUE(real_path_is_within(inside / "a", inside.string() + "/"));
    EXPECT_FALSE(real_path_is_within(root.path() / "docs-other" / "x", inside));
    EXPECT_FALSE(real_path_is_within(inside / "link-out" / "x", inside));
    EXPECT_FALSE(real_path_is_within(inside / ".." / "x", inside));
}

TEST(WriteFileAtomically, ReplacesTheNameWithoutFollowingLinksOrLeavingTemporaryFiles) {
    const TempDirectory root;
    const std::filesystem::path target = root.path() / "target.txt";
    const std::filesystem::path victim = root.path() / "victim.txt";
    std::ofstream(victim) << "keep";
    // The name to be written is a link to another file. Opening it for writing in the ordinary way
    // would follow the link and overwrite the victim; here the link itself must give way to a
    // regular file.
    std::filesystem::create_symlink(victim, target);
    write_file_atomically(target, "new");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
    EXPECT_EQ(read_file_bytes(target), "new");
    EXPECT_EQ(read_file_bytes(victim), "keep");
    copy_file_atomically(victim, target);
    EXPECT_EQ(read_file_bytes(target), "keep");

    // A folder in the way, a missing folder or a missing source: an error and nothing left over.
    std::filesystem::create_directory(root.path() / "folder");
    EXPECT_THROW(write_file_atomically(root.path() / "folder", "x"), std::system_error);
    EXPECT_THROW(write_file_atomically(root.path() / "none" / "x", "x"), std::system_error);
    // The target exists at this point, so the listing below also shows that a copy failing at its
    // source does not remove it.
    EXPECT_THROW(copy_file_atomically(root.path() / "missing", target), std::system_error);
    // Lists all that is left after the successful and the failed calls, so a forgotten temporary
    // file of any name would show as an extra entry. The names are sorted because a directory is
    // iterated in no fixed order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "target.txt", "victim.txt"}));
}

TEST(WriteFileAtomically, CopyRefusesAFifoWithoutWaitingForAWriter) {
    const TempDirectory root;
    const std::filesystem::path fifo = root.path() / "clip.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, so the copy
    // runs on a thread of its own and the test waits with a limit. The future's destructor waits
    // for that thread too, which is why a stuck copy has to be released before the test is left.
    auto copy = std::async(std::launch::async, [&] { copy_file_atomically(fifo, root.path() / "copy.mp4"); });
    if (copy.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Let the stuck copy go on, so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ::close(writer);
        copy.wait();
        FAIL() << "copying from a FIFO waited for a writer";
    }
    // An exception thrown on the other thread is kept in the future, and get throws it again here.
    EXPECT_THROW(copy.get(), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(root.path() / "copy.mp4"));
}

TEST(TempDirectory, IsRemovedWithWhatItHoldsEvenWithoutWriteAccess) {
    std::filesystem::path kept;
    {
        // The inner block ends the folder's life before the check; its path is copied to `kept` so
        // that it can still be looked up afterwards.
        const TempDirectory folder("irvo-files-test-");
        kept = folder.path();
        EXPECT_TRUE(kept.filename().string().starts_with("irvo-files-test-"));
        std::filesystem::create_directories(kept / "locked" / "inner");
        std::ofstream(kept / "locked" / "inner" / "f") << "x";
        // Without write permission on "locked", an ordinary user cannot remove "inner" from it, so
        // a plain recursive removal would stop there. Root is not held back by these bits, and for
        // root this step tests nothing more.
        std::filesystem::permissions(kept / "locked",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(MakeFoldersNofollow, CreatesAndReopensFoldersButNeverGoesThroughALink) {
    namespace fs = std::filesystem;
    const test::TempFolder root;
    const test::TempFolder outside;

    const FolderHandle made = make_folders_nofollow(root.path(), "a/b/c");
    EXPECT_EQ(made.path(), root.path() / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(root.path() / "a/b/c"));
    // Inode and device together identify a file, so comparing both shows that the handle is open
    // on the very folder the path names, which equal path texts alone would not prove.
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(::fstat(made.fd(), &opened), 0);
    ASSERT_EQ(::stat((root.path() / "a/b/c").c_str(), &named), 0);
    EXPECT_TRUE(opened.st_ino == named.st_ino && opened.st_dev == named.st_dev);
    EXPECT_NO_THROW(make_folders_nofollow(root.path(), "a/b/c/"));  // existing ones are reused

    fs::create_directory_symlink(outside.path(), root.path() / "a/link");
    fs::create_symlink(outside.path() / "missing", root.path() / "a/dangling");
    std::ofstream(root.path() / "a/file") << "x";
    // The error code tells the reason: ELOOP for a link on the way, whether it leads to a folder
    // or nowhere, ENOTDIR for a file in the way, and EINVAL for a path that is absolute or has "."
    // or ".." in it. "a/../../escape" would otherwise land beside the root.
    const struct {
        std::string relative;
        int error;
    } refused[] = {
        {"a/link", ELOOP},          {"a/link/x", ELOOP}, {"a/dangling/x", ELOOP}, {"a/file/x", ENOTDIR},
        {"a/../../escape", EINVAL}, {"./a", EINVAL},     {"/tmp", EINVAL},
    };
    for (const auto& r : refused) {
        try {
            make_folders_nofollow(root.path(), r.relative);
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining paths are still tried.
            ADD_FAILURE() << r.relative;
        } catch (const std::system_error& error) {
            EXPECT_EQ(error.code().value(), r.error) << r.relative << ": " << error.what();
        }
    }
    // An exception alone would not show that nothing was made before it. An empty outside folder
    // proves that neither "x" behind the link nor the dangling link's target was created.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "escape"));
}

namespace fs = std::filesystem;

// Reads at an explicit offset, the number of bytes had so far, so the descriptor's own position is
// neither used nor moved. With 600 bytes and full reads the offsets are 0, 256, 512 and then 600,
// where 0 bytes end the loop. An error ends it too and shows up as text that is too short.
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
    // The root lies one level below the temporary folder, so that "../secret.txt" names a file
    // that does exist and a refusal cannot be put down to a missing one.
    fs::path root() const { return dir_.path() / "root"; }

    irvo::test::TempFolder dir_;
};

// The rows show that a leading "/" means the folder itself, and that repeated slashes and "." are
// skipped. ".." is refused even where it would stay inside, as in "sub/../a.txt", and a link even
// when it points inside.
TEST_F(FilesBelow, OpenBeneathFollowsNoLinkAndNeverLeaves) {
    const UniqueFd folder(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const struct {
        const char* path;
        const char* text;  // nullptr: nothing opens; "": a folder
    } cases[] = {
        {"a.txt", "a"},
        {"sub/b.txt", "b"},
        {"/sub//./b.txt", "b"},
        {"sub", ""},
        {"", ""},
        {"link_in", nullptr},
        {"link_out", nullptr},
        {"sub_link/b.txt", nullptr},
        {"sub_link", nullptr},
        {"sub/../a.txt", nullptr},
        {"..", nullptr},
        {"missing", nullptr},
        {"a.txt/x", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<UniqueFd> opened = open_beneath(folder, c.path);
        // This has to be an ASSERT: if something opened where `text` is null, going on would build
        // a std::string from a null pointer below.
        ASSERT_EQ(opened.has_value(), c.text != nullptr) << c.path;
        if (opened) {
            const std::string expected = c.text;
            EXPECT_EQ(is_folder(*opened), expected.empty()) << c.path;
            if (!expected.empty()) {
                EXPECT_EQ(read_all(*opened), expected) << c.path;
            }
        }
    }
    // The 7 bytes are "a.txt", a NUL and "x". Handed on as a C string the path would end at the
    // NUL and open a.txt, so it must be refused as a whole.
    EXPECT_FALSE(open_beneath(folder, std::string("a.txt\0x", 7)).has_value());
    EXPECT_FALSE(open_beneath(UniqueFd(), "a.txt").has_value());
}

TEST_F(FilesBelow, OpenUnderFollowsLinksThatStayInside) {
    // The answers are real paths, and the temporary folder may itself be reached through a link,
    // so the expected paths are built from the resolved root.
    const fs::path real_root = fs::canonical(root());
    // The path it was checked under, or nothing.
    const auto opened_path = [&](const fs::path& under, std::string_view relative) -> std::optional<fs::path> {
        std::optional<OpenedUnder> opened = open_under(under, relative);
        if (!opened) return std::nullopt;
        return opened->path;
    };
    EXPECT_EQ(opened_path(root(), "/sub/./b.txt"), real_root / "sub" / "b.txt");
    EXPECT_EQ(opened_path(root(), "link_in"), real_root / "a.txt");
    // The secret file exists and could be opened by each of these paths, so only the check of
    // where they end can refuse them.
    for (const char* outside : {"../secret.txt", "link_out", "sub/../../secret.txt"}) {
        EXPECT_FALSE(open_under(root(), outside).has_value()) << outside;
    }
    EXPECT_FALSE(open_under(root(), std::string("a.txt\0x", 7)).has_value());
    EXPECT_FALSE(open_under(dir_.path() / "missing-root", "a").has_value());
    EXPECT_FALSE(open_under(root() / "a.txt", "").has_value());  // a root that is no folder
    // ".." after a missing folder still resolves the link that follows it.
    EXPECT_FALSE(open_under(root(), "missing/../link_out").has_value());
    // A trailing "/" names the same entry; the answer carries its real name (and so its extension).
    EXPECT_EQ(opened_path(root(), "sub/b.txt/"), real_root / "sub" / "b.txt");

    // The path and the descriptor are checked together: the path must name the real file, not the
    // way through the link, and the descriptor must read that same file's content.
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

TEST(MoveEntryNoReplace, MovesAnEntryOnlyToAFreeName) {
    namespace fs = std::filesystem;
    const test::TempFolder root;
    fs::create_directories(root.path() / "from" / "project" / "files");
    std::ofstream(root.path() / "from" / "project" / "files" / "a.txt") << "a";
    fs::create_directories(root.path() / "to" / "empty");
    fs::create_directories(root.path() / "to" / "full" / "x");
    std::ofstream(root.path() / "to" / "file") << "f";
    // A dangling link still takes its name. fs::exists follows links and would call the name free,
    // which is why the link is checked with is_symlink further down.
    fs::create_symlink(root.path() / "nowhere", root.path() / "to" / "link");
    const FolderHandle from = make_folders_nofollow(root.path(), "from");
    const FolderHandle to = make_folders_nofollow(root.path(), "to");

    // An empty folder is among the taken names because a plain rename may replace one with another
    // folder. A taken name is answered with false, not an exception, and the source must stay
    // whole so that another name can be tried.
    for (const char* taken : {"empty", "full", "file", "link"}) {
        EXPECT_FALSE(move_entry_no_replace(from, "project", to, taken)) << taken;
        EXPECT_TRUE(fs::exists(root.path() / "from" / "project" / "files" / "a.txt")) << taken;
    }
    EXPECT_TRUE(fs::is_directory(root.path() / "to" / "empty"));
    EXPECT_TRUE(fs::exists(root.path() / "to" / "full" / "x"));
    EXPECT_TRUE(fs::is_symlink(root.path() / "to" / "link"));

    EXPECT_TRUE(move_entry_no_replace(from, "project", to, "moved"));
    EXPECT_TRUE(fs::exists(root.path() / "to" / "moved" / "files" / "a.txt"));
    EXPECT_FALSE(fs::exists(root.path() / "from" / "project"));
    // The entry has already moved away, and a missing source is an error, not a false that could
    // be read as a taken name. A target name with a slash in it is an error as well.
    EXPECT_THROW(move_entry_no_replace(from, "project", to, "again"), std::system_error);
    EXPECT_THROW(move_entry_no_replace(to, "moved", from, "../escape"), std::system_error);
}

// A file's bytes come back whole and unchanged, whatever its size against the buffer the read
// starts with; a file that tells no size is read to its end; a folder or a missing file is an
// error that names it.
TEST(ReadFileBytes, ReadsEveryByteOfAnyFileAndRefusesFolders) {
    const test::TempFolder root;
    // The sizes stand just below, at and just above 65536, with an empty file, a single byte and 3
    // MiB plus 7 bytes for reads that need far more room and end unevenly.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 7}}) {
        std::string bytes(size, '\0');
        // Neighbouring bytes differ (7, 138, 13 and so on), so a piece lost, doubled or shifted by
        // a few bytes breaks the comparison, which equal bytes would hide.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
        const std::filesystem::path file = root.path() / ("f" + std::to_string(size));
        std::ofstream(file, std::ios::binary) << bytes;
        EXPECT_EQ(read_file_bytes(file), bytes) << size;
    }
    // Files under /proc report a size of 0 although they have content, so a read that relied on
    // the size would return nothing. The closing newline shows that the end was reached.
    const std::string status = read_file_bytes("/proc/self/status");
    EXPECT_NE(status.find("Name:"), std::string::npos);
    EXPECT_EQ(status.back(), '\n');

    try {
        read_file_bytes(root.path());
        ADD_FAILURE() << "a folder was read";
    } catch (const std::system_error& error) {
        // Linux lets a folder be opened for reading and fails only at the read, hence "cannot
        // read" here and "cannot open" for the missing file below.
        EXPECT_EQ(error.code().value(), EISDIR);
        EXPECT_NE(std::string(error.what()).find("cannot read " + root.path().string()), std::string::npos);
    }
    try {
        read_file_bytes(root.path() / "missing");
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find("cannot open"), std::string::npos);
    }
}

}  // namespace
}  // namespace irvo
