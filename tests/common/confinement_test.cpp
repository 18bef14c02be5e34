/*
 * Checks how a relative name is confined to a root folder and how files are then reached through
 * the result, all on a real temporary tree. confine_path resolves root and name into a
 * ConfinedPath or throws PathConfinementError with a kind. The read, write, remove and status
 * functions take that ConfinedPath and look at the disk again, so a path checked earlier can still
 * be refused when links have changed since; the failures of reading, writing and removing arrive
 * as std::system_error, mostly compared by errno value.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "common/files/files.h"
#include "tests/support/file_text.h"
#include "tests/support/nul_paths.h"
#include "tests/support/temp_folder.h"

namespace irvo {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(Normpath, MatchesPythonNormpath) {
    // Exactly two leading slashes are kept, while three or more become one. A ".." cancels the
    // name before it, so "a/../.." leaves ".."; at the root there is nothing to cancel, so "/../a"
    // gives "/a". Only a whole component counts, which is why "a..b" stays.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", "."},
        {"/", "/"},
        {"//", "//"},
        {"///a//b/", "/a/b"},
        {"//a/../b", "//b"},
        {"a/./b/", "a/b"},
        {"a/../..", ".."},
        {"../../a", "../../a"},
        {"/../a", "/a"},
        {"a/b/../../..", ".."},
        {"./", "."},
        {"/srv/ws/", "/srv/ws"},
        {"a..b/c", "a..b/c"},
    };
    for (const auto& c : cases) EXPECT_EQ(normpath(c.in), c.out) << c.in;
}

// A root folder "p1" beside "p10" and "outside", in a temporary folder.
class Confinement : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root() / "src");
        fs::create_directories(top() / "p10");
        fs::create_directories(top() / "outside");
        // This text is seven bytes long, which the size caps in ReadsOnlyRegularFiles rely on.
        write_file(root() / "src" / "a.c", "int a;\n");
        write_file(top() / "outside" / "secret.txt", "secret\n");
        write_file(top() / "p10" / "x.txt", "ten\n");
    }

    fs::path top() const { return folder_.path(); }
    fs::path root() const { return folder_.path() / "p1"; }

    // Gives the kind of the refusal. An accepted path is marked as a failure, and the value
    // returned then is just a filler that may equal a real kind. An exception of another type
    // leaves the helper and fails the test.
    PathConfinementError::Kind refusal(const std::string& rel, FinalLink final_link = FinalLink::Resolve) {
        try {
            confine_path(root(), rel, final_link);
        } catch (const PathConfinementError& error) {
            return error.kind();
        }
        ADD_FAILURE() << rel << " was accepted";
        return {};
    }

    test::TempFolder folder_;
};

TEST_F(Confinement, ResolvesLinksAndComparesWholeComponents) {
    fs::create_directory_symlink(root() / "src", root() / "inner");  // absolute, inside
    fs::create_directory_symlink("../outside", root() / "out");      // relative, outside
    fs::create_directory_symlink("../p10", root() / "ten");          // shares the prefix "p1"
    fs::create_symlink(top() / "outside" / "new.txt", root() / "dangling");
    // A link may be made before its target exists, so the two can point at each other.
    fs::create_symlink("loop_b", root() / "loop_a");
    fs::create_symlink("loop_a", root() / "loop_b");

    EXPECT_EQ(confine_path(root(), "inner/a.c").relative, "src/a.c");
    // A leading slash does not make the name absolute; it is still read from the root.
    EXPECT_EQ(confine_path(root(), "/src//./a.c").relative, "src/a.c");
    EXPECT_EQ(confine_path(root(), "src/../src/new/b.c").relative, "src/new/b.c");
    EXPECT_EQ(confine_path(root(), "inner/../src/a.c").relative, "src/a.c");  // ".." after a link is physical
    EXPECT_EQ(confine_path(root(), "").relative, "");
    EXPECT_EQ(confine_path(root(), ".").full(), root());
    // The way may leave the root as long as it ends inside: "missing/.." is the root, the next
    // ".." its parent, and "p1/x" leads back in.
    EXPECT_EQ(confine_path(root(), "missing/../../p1/x").relative, "x");

    using Kind = PathConfinementError::Kind;
    EXPECT_EQ(refusal("out/secret.txt"), Kind::Escapes);
    EXPECT_EQ(refusal("out"), Kind::Escapes);
    // The real path continues "p1" with a "0", so a comparison of plain text prefixes would take
    // it for a path inside.
    EXPECT_EQ(refusal("ten/x.txt"), Kind::Escapes);
    EXPECT_EQ(refusal("dangling"), Kind::Escapes);  // a write through it would land outside
    EXPECT_EQ(refusal("../outside/secret.txt"), Kind::Escapes);
    EXPECT_EQ(refusal("missing/../../outside"), Kind::Escapes);
    EXPECT_EQ(refusal("loop_a/x"), Kind::LinkLoop);
    // Keep spares only the last component. "out" is a folder on the way here, so it is resolved
    // and leads outside.
    EXPECT_EQ(refusal("out/x", FinalLink::Keep), Kind::Escapes);

    // Keep names the link itself; the folders before it are still resolved.
    EXPECT_EQ(confine_path(root(), "out", FinalLink::Keep).relative, "out");
    EXPECT_EQ(confine_path(root(), "inner/a.c", FinalLink::Keep).relative, "src/a.c");
}

TEST_F(Confinement, APathHoldingNulIsRefusedBeforeAnyLookup) {
    fs::create_directories(root() / "sub");
    // Counts the entries of the whole tree, beside the root too, so the same count at the end
    // shows that no call left an entry behind.
    const auto before = std::distance(fs::recursive_directory_iterator(top()), fs::recursive_directory_iterator());
    for (const std::string& rel : test::nul_paths()) {
        EXPECT_EQ(refusal(rel), PathConfinementError::Kind::Escapes) << rel;
        EXPECT_EQ(refusal(rel, FinalLink::Keep), PathConfinementError::Kind::Escapes) << rel;
        try {
            // That it throws is settled above; this second call is for the message only.
            confine_path(root(), rel);
        } catch (const PathConfinementError& error) {
            EXPECT_STREQ(error.what(), "path must not contain NUL characters") << rel;
        }
        // open_under reports the refusal as an empty result, where resolve_path throws.
        EXPECT_FALSE(open_under(root(), rel).has_value()) << rel;
        EXPECT_THROW(resolve_path(root() / rel), PathConfinementError) << rel;
    }
    // A root holding one is refused as well, and so is a checked path that was built by hand.
    using namespace std::string_literals;
    // The "s" suffix keeps the whole literal; as a plain C string it would end at the NUL and the
    // root would look ordinary.
    EXPECT_THROW(confine_path(fs::path(root().native() + "\0/.."s), "x"), PathConfinementError);
    try {
        // Built by hand, this path never went through confine_path, so the write has to look for
        // itself. A system call would stop at the NUL and see only "..".
        write_confined_file(ConfinedPath{root(), "..\0/pwn.txt"s}, "x");
        ADD_FAILURE() << "written";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EINVAL);
    }
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(top()), fs::recursive_directory_iterator()), before);
}

TEST_F(Confinement, RootIsResolvedAndMustBeAFolder) {
    fs::create_directory_symlink(root(), top() / "alias");
    const ConfinedPath through_alias = confine_path(top() / "alias", "src/a.c");
    // The root in the result is the resolved folder and not the alias that was passed in.
    EXPECT_EQ(through_alias.root, root());
    EXPECT_EQ(read_confined_file(through_alias), "int a;\n");

    EXPECT_THROW(confine_path(top() / "nothing", "a"), std::system_error);
    EXPECT_THROW(confine_path(root() / "src" / "a.c", "a"), std::system_error);
    // An empty root is an error; it does not stand for the current folder.
    EXPECT_THROW(confine_path("", "a"), std::system_error);
}

TEST_F(Confinement, ReadsOnlyRegularFiles) {
    EXPECT_EQ(read_confined_file(confine_path(root(), "src/a.c")), "int a;\n");
    ASSERT_EQ(::mkfifo((root() / "pipe").c_str(), 0600), 0);

    // Returns the errno value of the failure, or 0 when the file was read. Without `cap` the size
    // is not limited.
    const auto error_of = [&](const std::string& rel, std::optional<std::size_t> cap = std::nullopt) {
        try {
            read_confined_file(confine_path(root(), rel), cap);
        } catch (const std::system_error& error) {
            return error.code().value();
        }
        return 0;
    };
    EXPECT_EQ(error_of("src"), EISDIR);
    EXPECT_EQ(error_of(""), EISDIR);
    EXPECT_EQ(error_of("pipe"), EINVAL);  // refused at once, no writer awaited
    EXPECT_EQ(error_of("missing.txt"), ENOENT);
    // The file has seven bytes: a cap of 3 is too small, while a cap equal to the size still lets
    // it be read.
    EXPECT_EQ(error_of("src/a.c", 3), EFBIG);
    EXPECT_EQ(error_of("src/a.c", 7), 0);

    EXPECT_EQ(confined_entry_type(confine_path(root(), "pipe")), fs::file_type::fifo);
    EXPECT_EQ(confined_entry_type(confine_path(root(), "src")), fs::file_type::directory);
    // A file used as a folder and a missing folder both count as "no entry" and do not throw.
    EXPECT_EQ(confined_entry_type(confine_path(root(), "src/a.c/x")), std::nullopt);
    EXPECT_EQ(confined_entry_type(confine_path(root(), "no/such")), std::nullopt);
}

TEST_F(Confinement, StampsTellAChangedFile) {
    const ConfinedPath file = confine_path(root(), "src/a.c");
    // The new text is as long as the old one. The stamp returned by the write must match what a
    // later status and a later read report, so a caller can keep it and compare without reading
    // again.
    const FileStamp written = write_confined_file(file, "int b;\n");
    const std::optional<EntryStatus> status = confined_entry_status(file);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->type, fs::file_type::regular);
    EXPECT_EQ(status->stamp, written);
    EXPECT_EQ(written.size, 7u);
    const StampedBytes read = read_confined_file_stamped(file);
    EXPECT_EQ(read.bytes, "int b;\n");
    EXPECT_EQ(read.stamp, written);

    // Same size, a quarter second later: another stamp.
    fs::last_write_time(root() / "src" / "a.c",
                        fs::last_write_time(root() / "src" / "a.c") + std::chrono::milliseconds(250));
    EXPECT_NE(confined_entry_status(file)->stamp, written);
    EXPECT_EQ(confined_entry_status(confine_path(root(), ""))->type, fs::file_type::directory);
    EXPECT_EQ(confined_entry_status(confine_path(root(), "none")), std::nullopt);

    // Only the folders before the last component are made; z.txt itself is left to a later write.
    create_confined_folders(confine_path(root(), "x/y/z.txt"));
    EXPECT_TRUE(fs::is_directory(root() / "x" / "y"));
    EXPECT_FALSE(fs::exists(root() / "x" / "y" / "z.txt"));
}

TEST_F(Confinement, LinksSwappedInAfterTheCheckAreNotFollowed) {
    // Both paths are checked while "src" is still a real folder and are kept across the changes
    // below.
    const ConfinedPath file = confine_path(root(), "src/a.c");
    const ConfinedPath below = confine_path(root(), "src/new.c");

    // The file and then its folder become links to the outside after they were checked.
    fs::remove(root() / "src" / "a.c");
    fs::create_symlink(top() / "outside" / "secret.txt", root() / "src" / "a.c");
    EXPECT_THROW(read_confined_file(file), std::system_error);
    // The type is that of the link itself; following it would report a regular file.
    EXPECT_EQ(confined_entry_type(file), fs::file_type::symlink);

    fs::remove_all(root() / "src");
    fs::create_directory_symlink(top() / "outside", root() / "src");
    EXPECT_THROW(read_confined_file(file), std::system_error);
    // Followed through the link, this write would create new.c in "outside", which is looked for
    // two lines below.
    EXPECT_THROW(write_confined_file(below, "x"), std::system_error);
    EXPECT_THROW(remove_confined_file(file), std::system_error);
    EXPECT_FALSE(fs::exists(top() / "outside" / "new.c"));
    EXPECT_EQ(read_file(top() / "outside" / "secret.txt"), "secret\n");
}

TEST_F(Confinement, WritesThroughATemporaryFileAndCreatesFoldersInside) {
    write_confined_file(confine_path(root(), "a/b/c.txt"), "new\n", WriteMode::CreateNew);
    EXPECT_EQ(read_file(root() / "a" / "b" / "c.txt"), "new\n");

    // The added execute bit makes the mode differ from that of a plain new file, so it survives
    // only if the write carries the old mode over to the file that takes its place.
    fs::permissions(root() / "src" / "a.c", fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
    write_confined_file(confine_path(root(), "src/a.c"), "int b;\n");
    EXPECT_EQ(read_file(root() / "src" / "a.c"), "int b;\n");
    EXPECT_EQ(fs::status(root() / "src" / "a.c").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);

    try {
        write_confined_file(confine_path(root(), "src/a.c"), "x", WriteMode::CreateNew);
        ADD_FAILURE() << "an existing file was replaced";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_THROW(write_confined_file(confine_path(root(), "src"), "x"), std::system_error);
    // a.c is a file, so no folder of that name can be made for "x".
    EXPECT_THROW(write_confined_file(confine_path(root(), "src/a.c/x"), "x"), std::system_error);

    // Only the written files remain: no temporary file is left behind.
    std::vector<std::string> names;
    // Collects bare names of files and folders at every depth; a leftover temporary file would add
    // a name to the list.
    for (const auto& entry : fs::recursive_directory_iterator(root())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a.c", "b", "c.txt", "src"}));
}

TEST_F(Confinement, AFailedWriteLeavesTheOldFileWhole) {
    // A file-size limit makes the write fail half-way, as a full disk would.
    struct sigaction ignore {
    }, old_action{};
    // SIGXFSZ ends the process by default. With the signal ignored, the write that passes the
    // limit fails with EFBIG instead.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again afterwards.
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    // The value is kept and compared only after the limit and the signal action are put back,
    // since both hold for the whole process.
    int error = 0;
    try {
        // 100000 bytes against a limit of 4096: the file cannot be completed, so the failure comes
        // with part of it written.
        write_confined_file(confine_path(root(), "src/a.c"), std::string(100000, 'x'));
    } catch (const std::system_error& failure) {
        error = failure.code().value();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(read_file(root() / "src" / "a.c"), "int a;\n");
    // One entry means that a.c is alone and the half-written file is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(root() / "src"), fs::directory_iterator()), 1);
}

TEST_F(Confinement, RemovesFilesAndLinksButNoFolder) {
    fs::create_symlink("src/a.c", root() / "alias");
    // Keep is needed to name the link. Resolved, "alias" would become src/a.c, and the file would
    // be removed in its place.
    remove_confined_file(confine_path(root(), "alias", FinalLink::Keep));
    EXPECT_FALSE(fs::is_symlink(root() / "alias"));
    EXPECT_EQ(read_file(root() / "src" / "a.c"), "int a;\n");

    try {
        remove_confined_file(confine_path(root(), "src"));
        ADD_FAILURE() << "a folder was removed";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EISDIR);
    }
    remove_confined_file(confine_path(root(), "src/a.c"));
    EXPECT_FALSE(fs::exists(root() / "src" / "a.c"));
    // confine_path accepts the missing name; it is the removal that throws, so removing a file
    // twice is an error.
    EXPECT_THROW(remove_confined_file(confine_path(root(), "src/a.c")), std::system_error);
}

}  // namespace
}  // namespace irvo
