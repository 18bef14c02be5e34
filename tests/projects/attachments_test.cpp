/*
 * Checks how the attachments of a chat message are saved to disk, first by calling
 * persist_message_attachments_to_disk directly and then by posting messages over HTTP. The direct
 * tests install settings that point at a temporary uploads folder, pass in items with a name and a
 * data URL, and compare the returned records with the files found under
 * conversations/<conversation>/<message>. The route tests share one running app and its database,
 * so they also compare the answer with the stored row and fetch the files back by url. Refusals
 * matter as much as successes: after one, the tests look for leftover folders, files and message
 * rows. Tests of the route suite see files left by earlier ones, so checks on the whole uploads
 * folder depend on what ran before.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "common/http/http_error.h"
#include "tests/storage/conversation_app.h"
#include "tests/support/cpu_time.h"
#include "tests/support/temp_folder.h"

namespace irvo::projects {
namespace {

using storage::test::attachment;
using storage::test::ConversationApp;
using storage::test::data_url;
using storage::test::read_file;
using storage::test::Reply;

namespace fs = std::filesystem;

// Every file under `root`, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> found;
    // A missing root gives the same empty set as an empty folder, so callers that must prove that
    // no folder was made use fs::exists instead. Without this check the iterator would throw on a
    // missing root.
    if (!fs::exists(root)) {
        return found;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // is_directory follows symbolic links while the iterator by default does not descend into
        // them, so a link to a folder is neither listed nor searched. Empty folders are not listed
        // either.
        if (!entry.is_directory()) {
            found.insert(fs::relative(entry.path(), root).string());
        }
    }
    return found;
}

// Direct calls against an uploads folder of their own.
class AttachmentStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The function under test takes no folder argument and finds the uploads folder through
        // the installed settings, so this must run before the first save. A test that wants
        // another folder installs settings again.
        core::Settings settings;
        settings.UPLOADS_DIR = folder_.path();
        core::install_settings(settings);
    }

    // Spells out the expected layout independently of the code under test: conversation 5, message
    // 2 gives conversations/5/2 under the uploads folder.
    fs::path message_folder(int cid, int mid) const {
        return folder_.path() / "conversations" / std::to_string(cid) / std::to_string(mid);
    }

    // GoogleTest builds a new fixture object for every test, so names taken in one test do not
    // number the files of another.
    irvo::test::TempFolder folder_;
};

TEST_F(AttachmentStore, NothingToSaveCreatesNoFolder) {
    // A value that is not an array counts as no attachments here, while a wrong item inside an
    // array is an error. An empty array must also return before any folder is created.
    for (const Json& none : {Json(nullptr), Json("x"), Json::object(), Json::array()}) {
        EXPECT_EQ(persist_message_attachments_to_disk(ConversationId{1}, MessageId{2}, none), Json::array());
    }
    EXPECT_FALSE(fs::exists(folder_.path() / "conversations"));
}

// An item whose data cannot be read is refused, named by its place and its name, before anything
// is made: no folder and no file of the others.
TEST_F(AttachmentStore, ItemsWhoseDataCannotBeReadAreRefusedByNameAndLeaveNothing) {
    // The bad item is sent second, after a good one, which is why each text says "Attachment 2".
    // The name is checked before the data: the last case has both a bad name and no comma, and the
    // name is what gets reported. A missing name is left out of the text, and a line break in a
    // name is shown as a space. "abcde" fails because one character is left over after a group of
    // four, and "+/-_" because it mixes the two Base64 alphabets.
    const struct {
        Json item;
        std::string detail;
    } cases[] = {
        {Json{{"name", "a.txt"}}, "Attachment 2 \"a.txt\" cannot be read: it has no data_url text"},
        {Json{{"name", "b.txt"}, {"data_url", nullptr}}, "Attachment 2 \"b.txt\" cannot be read: it has no data_url text"},
        {Json{{"data_url", 42}}, "Attachment 2 cannot be read: it has no data_url text"},
        {Json{{"name", "d.txt"}, {"data_url", "data:text/plain;base64"}},
         "Attachment 2 \"d.txt\" cannot be read: its data_url has no \",\" before the data"},
        {Json{{"name", "e.txt"}, {"data_url", "data:text/plain;base64,abcde"}},
         "Attachment 2 \"e.txt\" cannot be read: its data is not Base64"},
        {Json{{"name", "f.txt"}, {"data_url", "data:text/plain;base64,YWJj\xc3\xa9"}},
         "Attachment 2 \"f.txt\" cannot be read: its data is not Base64"},
        {Json{{"name", "g.txt"}, {"data_url", "data:text/plain;base64,@@@@ !!!!"}},
         "Attachment 2 \"g.txt\" cannot be read: its data is not Base64"},
        {Json{{"name", "two\nlines.txt"}, {"data_url", "data:text/plain;base64,="}},
         "Attachment 2 \"two lines.txt\" cannot be read: its data is not Base64"},
        {Json{{"name", "mixed.bin"}, {"data_url", "data:a/b;base64,+/-_"}},
         "Attachment 2 \"mixed.bin\" cannot be read: its data is not Base64"},
        {Json{{"name", "escape.txt"}, {"data_url", "data:text/plain,100%"}},
         "Attachment 2 \"escape.txt\" cannot be read: its data has a \"%\" without two hexadecimal digits after it"},
        {Json{{"name", 5}, {"data_url", data_url("x")}}, "Attachment 2 cannot be read: its name is not text"},
        {Json{{"name", Json::array({"a"})}, {"data_url", "no comma"}}, "Attachment 2 cannot be read: its name is not text"},
    };
    int mid = 0;
    for (const auto& c : cases) {
        // Each case gets its own message folder, so a folder left by one case cannot be mistaken
        // for the result of the next.
        ++mid;
        try {
            persist_message_attachments_to_disk(ConversationId{1}, MessageId{mid},
                                                Json::array({attachment("good.txt", data_url("g")), c.item}));
            // ADD_FAILURE records the failure without leaving the test, so the remaining cases
            // still run.
            ADD_FAILURE() << "no refusal for " << c.item;
        } catch (const HttpError& error) {
            EXPECT_EQ(error.status(), 422) << c.item;
            EXPECT_EQ(error.detail(), c.detail + ". Nothing of the message was stored.") << c.item;
        }
        // The good item comes first, so a save that worked item by item would already have made
        // the folder. Its absence shows that all items are checked before the disk is touched.
        EXPECT_FALSE(fs::exists(message_folder(1, mid))) << c.item;
    }
    // A blank payload is an empty file, not a refusal.
    const Json empty = persist_message_attachments_to_disk(
        ConversationId{1}, MessageId{99}, Json::array({attachment("empty.txt", "data:text/plain;base64, \r\n")}));
    // The payload is a space and a line break, which Base64 decoding skips, leaving zero bytes.
    // The item still gets a record.
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].at("size_bytes"), 0);
}

// Each row gives a data URL, the media type that must be recorded and the bytes that must reach
// the disk. The type is kept, in lower case, when the header is one plain type followed by
// ";base64". An extra parameter such as charset, or a URL without ";base64", gives
// application/octet-stream, yet the data is still decoded. Both Base64 alphabets are read: "-_-_"
// and "+/+/" each stand for 62, 63, 62, 63, which pack into the bytes fb ff bf.
TEST_F(AttachmentStore, MediaTypesAndPayloads) {
    const struct {
        std::string data_url;
        std::string mime;
        std::string bytes;
    } cases[] = {
        {"data:image/png;base64,iVBORw==", "image/png", "\x89PNG"},
        {"DATA:IMAGE/PNG;BASE64,iVBORw==", "image/png", "\x89PNG"},
        {"  data: Image/Png ;base64 ,iVBORw==", "image/png", "\x89PNG"},
        {"data:text/plain;charset=utf-8;base64,aGk=", "application/octet-stream", "hi"},
        {"data:text/plain,Hello%20World", "application/octet-stream", "Hello World"},
        {"data:text/plain;charset=utf-8,a%2Bb", "application/octet-stream", "a+b"},
        {"data:text/plain;base64,", "text/plain", ""},
        {"data:text/plain;base64,aGVs\r\nbG8g\nd29y bGQ=", "text/plain", "hello world"},
        {"data:text/plain;base64,aGk=IGFuZCBtb3Jl", "text/plain", "hi and more"},  // each padded group read
        {"data:a/b;base64,-_-_", "a/b", "\xfb\xff\xbf"},
        {"data:a/b;base64,+/+/", "a/b", "\xfb\xff\xbf"},
        {"data:image/svg+xml;base64,aGk=", "image/svg+xml", "hi"},
        {"data:application/vnd.ms-excel.sheet.macroEnabled.12;base64,aGk=",
         "application/vnd.ms-excel.sheet.macroenabled.12", "hi"},
        // Only one well-formed "type/subtype" is kept.
        {"data:image/png\r\nX-Injected: 1;base64,aGk=", "application/octet-stream", "hi"},
        {"data:text/pl\nain;base64,aGk=", "application/octet-stream", "hi"},
        {"data:../../etc/passwd;base64,aGk=", "application/octet-stream", "hi"},
        {"data:image/png/../../x;base64,aGk=", "application/octet-stream", "hi"},
        {"data:image\\png;base64,aGk=", "application/octet-stream", "hi"},
        {"data:image/;base64,aGk=", "application/octet-stream", "hi"},
        {"data:/png;base64,aGk=", "application/octet-stream", "hi"},
        {"data:image png;base64,aGk=", "application/octet-stream", "hi"},
        {"data:text/\"html\";base64,aGk=", "application/octet-stream", "hi"},
        {"data:\u0131mage/png;base64,aGk=", "application/octet-stream", "hi"},
        {"data:image/" + std::string(128, 'p') + ";base64,aGk=", "application/octet-stream", "hi"},
    };
    int mid = 0;
    for (const auto& c : cases) {
        // The type is passed on as a record and not used for the file name: f.bin stays f.bin
        // whatever the URL declares.
        const Json stored = persist_message_attachments_to_disk(ConversationId{5}, MessageId{++mid},
                                                                Json::array({attachment("f.bin", c.data_url)}));
        ASSERT_EQ(stored.size(), 1u) << c.data_url;
        EXPECT_EQ(stored[0].at("mime"), c.mime) << c.data_url;
        EXPECT_EQ(stored[0].at("size_bytes"), c.bytes.size()) << c.data_url;
        // Reading the file back catches bytes that were lost or changed on the way to disk, which
        // the type and size in the record would not show.
        EXPECT_EQ(read_file(message_folder(5, mid) / "f.bin"), c.bytes) << c.data_url;
    }
}

// The part after the last slash or backslash is kept, and characters outside the allowed set
// become "_", so "my file (1).pdf" gives "my file _1_.pdf" with its spaces intact. A name with
// nothing usable left, such as "../", becomes upload.bin, while a missing, empty, null or false
// name becomes "attachment". Strings with a NUL are built with an explicit length, because a plain
// literal would end at the NUL.
TEST_F(AttachmentStore, NamesAreMadeSafeAndRecordedInTheUrl) {
    const struct {
        Json item;
        std::string name;
    } cases[] = {
        {{{"name", "C:\\Users\\me\\notes.txt"}}, "notes.txt"},
        {{{"name", "../../etc/passwd"}}, "passwd"},
        {{{"name", std::string("..\0/pwn.txt", 11)}}, "pwn.txt"},
        {{{"name", std::string("b\0.py", 5)}}, "b_.py"},
        {{{"name", "../"}}, "upload.bin"},
        {{{"name", ".."}}, "upload.bin"},
        {{{"name", "/"}}, "upload.bin"},
        {{{"name", "a/b\\..\\c.txt"}}, "c.txt"},
        {{{"name", "my file (1).pdf"}}, "my file _1_.pdf"},
        {{{"name", "résumé.txt"}}, "résumé.txt"},  // letters of any script are kept
        {Json::object(), "attachment"},
        {{{"name", ""}}, "attachment"},
        {{{"name", nullptr}}, "attachment"},
        {{{"name", false}}, "attachment"},
    };
    int mid = 0;
    for (const auto& c : cases) {
        Json item = c.item;
        // Every item gets the same valid data, so the name is the one thing that differs between
        // cases.
        item["data_url"] = data_url("x");
        const Json stored =
            persist_message_attachments_to_disk(ConversationId{3}, MessageId{++mid}, Json::array({item}));
        ASSERT_EQ(stored.size(), 1u) << c.item;
        EXPECT_EQ(stored[0].at("name"), c.name) << c.item;
        EXPECT_EQ(stored[0].at("url"), "/uploads/conversations/3/" + std::to_string(mid) + "/" + c.name);
        // Comparing the whole set, not just looking for the file, also catches a second or
        // temporary file left in the folder.
        EXPECT_EQ(files_under(message_folder(3, mid)), std::set<std::string>{c.name}) << c.item;
    }
    // Message 7 already holds upload.bin from the seventh case above, but "a b.txt" does not clash
    // with it and keeps its name. Comparing the whole object pins the record to these four fields,
    // and the url carries the space as it is, not percent-encoded.
    EXPECT_EQ(persist_message_attachments_to_disk(ConversationId{3}, MessageId{7},
                                                  Json::array({attachment("a b.txt", data_url("x"))}))[0],
              Json({{"name", "a b.txt"},
                    {"mime", "text/plain"},
                    {"url", "/uploads/conversations/3/7/a b.txt"},
                    {"size_bytes", 1}}));
    // Nothing was written outside the message folders.
    for (const std::string& path : files_under(folder_.path())) {
        EXPECT_TRUE(path.starts_with("conversations/3/")) << path;
    }
}

// The number goes before the extension, or at the end when there is none: same_1.txt, but
// README_1. "../same.txt" is reduced to same.txt before the clash is looked for, so it continues
// that series as same_2.txt.
TEST_F(AttachmentStore, ExistingFilesAreNeverReplaced) {
    const Json first = persist_message_attachments_to_disk(
        ConversationId{4}, MessageId{1},
        Json::array({attachment("same.txt", data_url("one")), attachment("same.txt", data_url("second")),
                     attachment("README", data_url("r1")), attachment("README", data_url("r2")),
                     attachment("../same.txt", data_url("third"))}));
    ASSERT_EQ(first.size(), 5u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"same.txt", "one"}, {"same_1.txt", "second"}, {"README", "r1"}, {"README_1", "r2"}, {"same_2.txt", "third"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(first[i].at("name"), expected[i].first);
        EXPECT_EQ(first[i].at("url"), "/uploads/conversations/4/1/" + expected[i].first);
        EXPECT_EQ(first[i].at("size_bytes"), expected[i].second.size());
        EXPECT_EQ(read_file(message_folder(4, 1) / expected[i].first), expected[i].second);
    }

    // Another pack's message with the same ids writes beside the files already there, and a
    // link or a folder under the name is neither followed nor replaced.
    const fs::path outside = folder_.path() / "outside.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // link to it is made.
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, message_folder(4, 1) / "link.txt");
    fs::create_directory(message_folder(4, 1) / "dir.txt");
    const Json second = persist_message_attachments_to_disk(
        ConversationId{4}, MessageId{1},
        Json::array({attachment("same.txt", data_url("other pack")), attachment("link.txt", data_url("l")),
                     attachment("dir.txt", data_url("d"))}));
    // The first call took same.txt, same_1.txt and same_2.txt, so the first free number is 3. The
    // link and the folder count as taken names too, and each pushes its item to number 1.
    EXPECT_EQ(second[0].at("name"), "same_3.txt");
    EXPECT_EQ(second[1].at("name"), "link_1.txt");
    EXPECT_EQ(second[2].at("name"), "dir_1.txt");
    EXPECT_EQ(read_file(message_folder(4, 1) / "same.txt"), "one");
    // If link.txt had been opened for writing through the link, this file would now hold "l".
    EXPECT_EQ(read_file(outside), "keep");
}

// Items whose names clean to one name are all kept, each under its own numbered name with its
// own bytes: none replaces another.
TEST_F(AttachmentStore, NamesThatCleanAlikeAreAllKept) {
    // The question mark, the NUL and the three bytes of U+FFFD each become one underscore, so the
    // first five names all clean to caf_.txt and are numbered in the order sent. The last three
    // have nothing usable left and share the upload.bin series in the same way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"caf?.txt", "caf_.txt"},
        {std::string("caf\0.txt", 8), "caf__1.txt"},
        {"caf\xEF\xBF\xBD.txt", "caf__2.txt"},  // U+FFFD
        {"caf_.txt", "caf__3.txt"},
        {"dir/caf_.txt", "caf__4.txt"},
        {"/", "upload.bin"},
        {"   ", "upload_1.bin"},
        {"..", "upload_2.bin"},
    };
    Json items = Json::array();
    for (const auto& [name, stored] : cases) {
        // The bytes are derived from the name each item should be saved under, so two items that
        // swapped files would show up in the content check.
        items.push_back(attachment(name, data_url("bytes of " + stored)));
    }
    const Json saved = persist_message_attachments_to_disk(ConversationId{6}, MessageId{1}, items);
    ASSERT_EQ(saved.size(), cases.size());
    std::set<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string& stored = cases[i].second;
        EXPECT_EQ(saved[i].at("name"), stored) << i;
        EXPECT_EQ(read_file(message_folder(6, 1) / stored), "bytes of " + stored);
        expected.insert(stored);
    }
    EXPECT_EQ(files_under(message_folder(6, 1)), expected);
}

// Six thousand items of one name once took minutes, each probing every name taken before it:
// four times the items took sixteen times the work.
TEST_F(AttachmentStore, ManyItemsOfOneNameAreNamedInLinearTime) {
    // The growth check starts at a quarter of this, 500 items, and quadruples to 2000. Linear work
    // then grows about 4 times and quadratic work about 16 times, so the bound of 10 separates the
    // two with room for noise on either side.
    constexpr std::size_t kItems = 2000;
    int message = 100;  // a fresh message folder for every run, so no name is taken before it
    const irvo::test::Growth growth = irvo::test::growth_on_quadrupling(
        [&](std::size_t size) { return Json(size, attachment("x.txt", data_url("a"))); },
        [&](const Json& items) {
            const Json stored = persist_message_attachments_to_disk(ConversationId{9}, MessageId{++message}, items);
            EXPECT_EQ(stored.size(), items.size());
        },
        kItems / 4);
    EXPECT_LT(growth.ratio, 10.0) << growth;

    // The parentheses matter: they make an array of kItems copies, while braces would make a
    // two-element array of the number and the item.
    const Json items(kItems, attachment("x.txt", data_url("a")));
    // The measured runs used message numbers above 100, so message 1 still has an empty series.
    const Json stored = persist_message_attachments_to_disk(ConversationId{9}, MessageId{1}, items);
    ASSERT_EQ(stored.size(), kItems);
    EXPECT_EQ(stored[0].at("name"), "x.txt");
    EXPECT_EQ(stored[1].at("name"), "x_1.txt");
    // The first item carries no number, so item i is x_i.txt and the last of 2000 is x_1999.txt.
    EXPECT_EQ(stored[kItems - 1].at("name"), "x_" + std::to_string(kItems - 1) + ".txt");
    EXPECT_EQ(files_under(message_folder(9, 1)).size(), kItems);

    // Names taken before the call are skipped once, not once per item.
    const Json more(3, attachment("x.txt", data_url("b")));
    // The folder now holds x.txt and x_1.txt to x_1999.txt, so three more items must become
    // x_2000.txt, x_2001.txt and x_2002.txt.
    const Json again = persist_message_attachments_to_disk(ConversationId{9}, MessageId{1}, more);
    EXPECT_EQ(again[0].at("name"), "x_" + std::to_string(kItems) + ".txt");
    EXPECT_EQ(again[2].at("name"), "x_" + std::to_string(kItems + 2) + ".txt");
    EXPECT_EQ(read_file(message_folder(9, 1) / "x.txt"), "a");
}

// A symbolic link planted anywhere on the way to the message folder is not followed: the call
// fails and nothing is written through it.
TEST_F(AttachmentStore, LinksPlantedInTheUploadsFolderAreNotFollowed) {
    const irvo::test::TempFolder outside;
    // One link per level of the path: the shared folder, the conversation's folder and the message
    // folder itself. Checking just the last part of the path would miss the first two.
    const std::string planted[] = {"conversations", "conversations/9", "conversations/9/1"};
    for (const std::string& link : planted) {
        // Every round needs an uploads folder of its own, as the link of an earlier round would
        // otherwise be in the way. The hash turns a path with slashes into a single folder name.
        const fs::path uploads = folder_.path() / std::to_string(std::hash<std::string>()(link));
        core::Settings settings;
        settings.UPLOADS_DIR = uploads;
        core::install_settings(settings);
        // The levels above the link are made as real folders, so the link is the one thing that
        // can make the call fail.
        fs::create_directories((uploads / link).parent_path());
        fs::create_directory_symlink(outside.path(), uploads / link);

        EXPECT_THROW(persist_message_attachments_to_disk(ConversationId{9}, MessageId{1},
                                                         Json::array({attachment("a.txt", data_url("a"))})),
                     std::system_error)
            << link;
        EXPECT_EQ(files_under(outside.path()), std::set<std::string>{}) << link;
        // files_under does not list empty folders, so this also catches a folder created through
        // the link before the call failed.
        EXPECT_TRUE(fs::is_empty(outside.path())) << link;
    }
}

// A saved name may take 255 bytes, number and extension included. The first keeps 251 letters plus
// ".txt"; the second gives up two more for "_1", so 249 + 2 + 4 is 255 again. Adding the number
// after the cut would make the name too long.
TEST_F(AttachmentStore, OverlongNamesAreShortenedToFit) {
    const std::string name = std::string(300, 'n') + ".txt";
    const Json stored = persist_message_attachments_to_disk(
        ConversationId{6}, MessageId{1},
        Json::array({attachment(name, data_url("a")), attachment(name, data_url("b"))}));
    ASSERT_EQ(stored.size(), 2u);
    const std::string first = stored[0].at("name");
    const std::string second = stored[1].at("name");
    EXPECT_EQ(first, std::string(251, 'n') + ".txt");
    EXPECT_EQ(second, std::string(249, 'n') + "_1.txt");
    EXPECT_EQ(read_file(message_folder(6, 1) / second), "b");
}

// Names that are not UTF-8 or hold NUL are cleaned like other odd characters; a name cut to fit
// never ends inside a character.
TEST_F(AttachmentStore, NamesThatCannotBeStoredAreCleanedAndCutAtACharacter) {
    // The name is 100 characters of three bytes each. With ".txt" there is room for 251 bytes, but
    // the cut steps back to 249, the end of the 83rd character. With "_1.txt" the room is exactly
    // 249, so both saved names share one stem.
    std::string bao;
    for (int i = 0; i < 100; ++i) bao += "\xE6\x8A\xA5";
    const Json stored = persist_message_attachments_to_disk(
        ConversationId{6}, MessageId{2},
        Json::array({attachment("r\xE9sum\xE9.txt", data_url("a")),
                     attachment(std::string("a\0b.txt", 7), data_url("b")), attachment(bao + ".txt", data_url("c")),
                     attachment(bao + ".txt", data_url("d"))}));
    ASSERT_EQ(stored.size(), 4u);
    const std::string cut = bao.substr(0, 249);
    const std::vector<std::string> names = {"r_sum_.txt", "a_b.txt", cut + ".txt", cut + "_1.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(stored[i].at("name"), names[i]);
        EXPECT_EQ(read_file(message_folder(6, 2) / names[i]), std::string(1, static_cast<char>('a' + i)));
    }
}

// An item that is not an object raises std::invalid_argument, not the HttpError used for
// unreadable data, so a caller has to handle both types. The good item before it must leave no
// file.
TEST_F(AttachmentStore, AFailedCallLeavesNoFileBehind) {
    try {
        persist_message_attachments_to_disk(
            ConversationId{8}, MessageId{1},
            Json::array({attachment("good.txt", data_url("g")), Json("data:text/plain;base64,eA==")}));
        ADD_FAILURE() << "no failure for an item that is not an object";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "attachment must be an object, not string");
    }
    EXPECT_EQ(files_under(message_folder(8, 1)), std::set<std::string>{});

    // A message folder that cannot be created.
    fs::create_directories(folder_.path() / "conversations" / "8");
    // A plain file where the message folder should be makes creating that folder fail. This
    // surfaces as std::system_error, the same type as for a planted link.
    std::ofstream(folder_.path() / "conversations" / "8" / "99") << "a file, not a folder";
    EXPECT_THROW(persist_message_attachments_to_disk(ConversationId{8}, MessageId{99},
                                                     Json::array({attachment("a", data_url("a"))})),
                 std::system_error);
}

// The message route with attachments, over HTTP.
class AttachmentRoutes : public storage::test::ConversationAppSuite {
protected:
    // Expects status 200 before parsing, so it suits successful posts only; tests of refusals call
    // the app themselves. The returned answer holds the message id, which callers need to build
    // the expected urls.
    static Json post_message(std::int64_t cid, const Json& attachments) {
        const Reply reply = app().call("POST", ConversationApp::messages_path(cid),
                                       Json{{"role", "user"}, {"content", "files"}, {"attachments", attachments}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json();
    }

    // Reads the column as text and parses it again, so the comparison is with what the database
    // holds and not with what the route answered. A row with this id must exist.
    static Json stored_attachments(std::int64_t message_id) {
        return parse_json(
            storage::test::run("SELECT attachments::text FROM messages WHERE id = $1", message_id)[0][0].c_str());
    }

    static fs::path message_folder(std::int64_t cid, std::int64_t mid) {
        return app().uploads() / "conversations" / std::to_string(cid) / std::to_string(mid);
    }
};

TEST_F(AttachmentRoutes, SameNamesBadUrlsAndUnsafeNamesThroughTheRoute) {
    const std::int64_t cid = app().new_conversation();
    // The explicit length of 10 keeps the two trailing NULs, which a plain literal would drop.
    // Together with the line breaks and the byte above 127 they show that the content travels as
    // raw bytes.
    const std::string png("\x89PNG\r\n\x1a\n\0\0", 10);
    // Data that cannot be read is refused by name, and nothing of the message is stored.
    for (const Json& bad : {attachment("broken.txt", "data:text/plain;base64,abcde"),
                            attachment("nocomma.txt", "data:text/plain;base64"), Json{{"name", "nourl.txt"}}}) {
        const Reply refused =
            app().call("POST", ConversationApp::messages_path(cid),
                       Json{{"role", "user"},
                            {"content", "files"},
                            {"attachments", Json::array({attachment("fine.txt", data_url("f")), bad})}});
        EXPECT_EQ(refused.status, 422) << refused.body;
        EXPECT_NE(refused.json().at("detail").get<std::string>().find("Attachment 2 \"" + bad.at("name").get<std::string>() +
                                                                      "\" cannot be read: "),
                  std::string::npos)
            << refused.body;
    }
    EXPECT_EQ(storage::test::run("SELECT count(*) FROM messages WHERE conversation_id = $1", cid)[0][0].as<int>(), 0);
    // This counts files in the whole uploads folder, so it expects none there from earlier tests,
    // as does the count of 4 at the end.
    EXPECT_EQ(files_under(app().uploads()).size(), 0u);

    const Json answer = post_message(cid, Json::array({
                                              attachment("photo.png", data_url(png, "data:image/png;base64")),
                                              attachment("photo.png", data_url("second", "data:image/png;base64")),
                                              attachment("../../../../escape.txt", data_url("e")),
                                              attachment("a/b\\c.txt", data_url("c")),
                                          }));
    // The message id is part of the folder and the urls but is known only from the answer, so the
    // expected paths are built after the post.
    const std::int64_t mid = answer.at("id").get<std::int64_t>();
    const Json saved = answer.at("attachments");
    ASSERT_EQ(saved.size(), 4u) << saved;

    const std::string base = "/uploads/conversations/" + std::to_string(cid) + "/" + std::to_string(mid) + "/";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"photo.png", png}, {"photo_1.png", "second"}, {"escape.txt", "e"}, {"c.txt", "c"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(saved[i].at("name"), expected[i].first);
        EXPECT_EQ(saved[i].at("url"), base + expected[i].first);
        // Fetching by url shows that the recorded address leads to the right file, including for
        // the renamed photo_1.png.
        const Reply file = app().fetch(base + expected[i].first);
        EXPECT_EQ(file.status, 200) << expected[i].first;
        EXPECT_EQ(file.body, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(saved[0].at("mime"), "image/png");
    EXPECT_EQ(storage::test::unordered(stored_attachments(mid)), storage::test::unordered(saved));
    EXPECT_EQ(files_under(app().uploads()).size(), 4u) << "nothing is written outside the message folder";
}

// Long and odd names through the route: each saved under a name the file system takes, and its
// url answers the file.
TEST_F(AttachmentRoutes, LongAndOddNamesAreSavedAndServedBack) {
    // After a four-byte extension 251 bytes remain for the stem. Three-byte characters fill 249 of
    // them, two-byte ones 250 and ASCII all 251, which gives the cuts below. The four-byte emoji
    // becomes a single underscore.
    std::string bao;
    std::string ta;
    for (int i = 0; i < 100; ++i) bao += "\xE6\x8A\xA5";
    for (int i = 0; i < 200; ++i) ta += "\xD8\xAA";
    const std::vector<std::pair<std::string, std::string>> names = {
        {bao + ".txt", bao.substr(0, 249) + ".txt"},
        {std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
        {bao + ".mp4", bao.substr(0, 249) + ".mp4"},
        {std::string(300, 'a') + ".mp3", std::string(251, 'a') + ".mp3"},
        {ta + ".pdf", ta.substr(0, 250) + ".pdf"},
        {"\xF0\x9F\x98\x80 plan.txt", "_ plan.txt"},
        {std::string("nul\0name.txt", 12), "nul_name.txt"},
    };
    Json items = Json::array();
    for (const auto& [sent, saved] : names) items.push_back(attachment(sent, data_url("bytes of " + saved)));
    const std::int64_t cid = app().new_conversation();
    const Json answer = post_message(cid, items);
    const std::int64_t mid = answer.at("id").get<std::int64_t>();
    const Json saved = answer.at("attachments");
    ASSERT_EQ(saved.size(), names.size()) << saved;
    const std::string base = "/uploads/conversations/" + std::to_string(cid) + "/" + std::to_string(mid) + "/";
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(saved[i].at("name"), names[i].second);
        EXPECT_EQ(saved[i].at("url"), base + names[i].second);
        // The url is used just as the answer gave it, non-ASCII letters and spaces included, so a
        // record that does not match the served path fails here.
        const Reply file = app().fetch(saved[i].at("url"));
        EXPECT_EQ(file.status, 200) << names[i].second;
        EXPECT_EQ(file.body, "bytes of " + names[i].second);
    }
    EXPECT_EQ(storage::test::unordered(stored_attachments(mid)), storage::test::unordered(saved));
}

// An item that is not an object, or attachments the file system will not take: each is refused
// with its cause, and neither the message nor any attachment is stored.
TEST_F(AttachmentRoutes, AFailedSaveIsToldWithItsCauseAndStoresNothing) {
    // Unlike post_message, this returns the reply without expecting success, since the posts of
    // this test are meant to be refused.
    const auto post = [](std::int64_t cid, const Json& attachments) {
        return app().call("POST", ConversationApp::messages_path(cid),
                          Json{{"role", "user"}, {"content", "files"}, {"attachments", attachments}});
    };
    const auto messages_of = [](std::int64_t cid) {
        return storage::test::run("SELECT count(*) FROM messages WHERE conversation_id = $1", cid)[0][0].as<int>();
    };
    // Taking the set beforehand lets the final comparison look for new files without depending on
    // what earlier tests stored.
    std::set<std::string> files = files_under(app().uploads());  // those of the suite's other tests
    const std::int64_t cid = app().new_conversation();
    for (const Json& not_object : {Json("not an object"), Json(42), Json::array(), Json(nullptr)}) {
        const Reply refused = post(cid, Json::array({attachment("good.txt", data_url("g")), not_object}));
        // The route answers 400 with one fixed text for every wrong kind of item, without the
        // item's place, while an object with unreadable data gets 422 and is named.
        EXPECT_EQ(refused.status, 400) << not_object;
        EXPECT_EQ(refused.body, R"({"detail":"each attachment must be an object with name and data_url"})");
    }
    EXPECT_EQ(messages_of(cid), 0);

    // The conversation's folder is a file, or a link to a folder elsewhere (which is not written
    // through): the write is refused with its cause.
    fs::create_directories(app().uploads() / "conversations");
    const std::int64_t blocked = app().new_conversation();
    std::ofstream(app().uploads() / "conversations" / std::to_string(blocked)) << "in the way";
    const std::int64_t linked = app().new_conversation();
    const irvo::test::TempFolder outside;
    fs::create_directory_symlink(outside.path(), app().uploads() / "conversations" / std::to_string(linked));
    // The causes are the system's own texts for ENOTDIR and ELOOP. No real loop is needed for the
    // second: on Linux, opening a link with O_NOFOLLOW reports the same error.
    for (const auto& [conversation, cause] : {std::pair<std::int64_t, std::string>{blocked, "Not a directory"},
                                              {linked, "Too many levels of symbolic links"}}) {
        // Declared outside the lambda so that the reply survives the call to printed_lines, whose
        // return value is the list of printed lines.
        Reply refused;
        const std::vector<std::string> warned = storage::test::printed_lines(
            [&] { refused = post(conversation, Json::array({attachment("a.txt", data_url("a"))})); });
        EXPECT_EQ(refused.status, 500) << refused.body;
        const std::string detail = refused.json().at("detail");
        EXPECT_TRUE(detail.starts_with("The attachments could not be written: ")) << detail;
        EXPECT_NE(detail.find(cause), std::string::npos) << detail;
        EXPECT_TRUE(detail.ends_with(". Nothing of the message was stored.")) << detail;
        EXPECT_EQ(messages_of(conversation), 0);
        // The cause must reach the log as well as the client, and as a single line per failed
        // post.
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_TRUE(warned[0].starts_with("WARN: failed to persist message attachments: ")) << warned[0];
    }
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // The blocking file was added by the test itself, so it belongs in the expected set. The link
    // needs no entry, because files_under skips links to folders.
    files.insert("conversations/" + std::to_string(blocked));
    EXPECT_EQ(files_under(app().uploads()), files);
}

TEST_F(AttachmentRoutes, BodiesOverTheLimitAreRefusedWith413AndStoreNothing) {
    const std::int64_t cid = app().new_conversation();

    // A large attachment within the limit is saved whole.
    std::string big(5 * 1024 * 1024, '\0');
    // The first term repeats every 256 bytes and the second adds one per 4096-byte block, so
    // neighbouring blocks differ: byte 0 is 0 and byte 4096 is 1. A block that was dropped or
    // swapped with its neighbour would change the comparison, which a constant fill would hide.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    const Json saved = post_message(cid, Json::array({attachment("big.bin", data_url(big))})).at("attachments");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].at("size_bytes"), big.size());
    // In Base64 the 5 MiB grow to 6,990,508 characters, still well below the limit, which counts
    // the request body and not the decoded bytes.
    EXPECT_EQ(app().fetch(saved[0].at("url")).body, big);

    // A declared length past the limit is refused before the body is sent.
    const Reply refused = app().served().raw(
        "POST " + ConversationApp::messages_path(cid) + " HTTP/1.1\r\nHost: " + app().served().host() +
        "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: " +
        std::to_string(kAttachmentBodyLimitBytes + 1) + "\r\n\r\n");
    // The request ends after its headers and declares one byte more than the limit, the smallest
    // length that must be refused. With "Expect: 100-continue" a client waits for permission
    // before sending the body, so the answer has to come from the declared length alone.
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"({"detail":"Request body too large: the limit of this route is 100 MiB"})");
    // The one message is the large one saved above; the refused request must not add a second.
    EXPECT_EQ(storage::test::run("SELECT count(*) FROM messages WHERE conversation_id = $1", cid)[0][0].as<long>(), 1);
}

}  // namespace
}  // namespace irvo::projects
