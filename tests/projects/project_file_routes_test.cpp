/*
 * Checks how uploaded project files are named, stored, listed, fetched, deleted and refused. Each
 * test builds its own ProjectApp, which brings a database, a projects root and a served
 * application, so the first project has id 1 and the paths can be written out. Uploads normally go
 * through the app's helper, and requests it cannot form are written by hand as raw HTTP. The
 * replies are then compared with the files on disk and, in places, with the database rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/http/http_error.h"
#include "common/sha256/sha256.h"
#include "tests/projects/project_app.h"

namespace irvo::projects::test {
namespace {

TEST(ProjectFileRoutes, UploadListFetchAndDelete) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    // Kept for the last check of this test: uploading, replacing and deleting files must leave the
    // project's own updated_at alone. The text is copied into a string because the query result is
    // gone after this statement.
    const std::string before = storage::test::run("SELECT updated_at::text FROM projects WHERE id = 1")[0][0].c_str();

    Reply reply = app.upload(1, "notes.txt", "hello\nworld");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json notes = reply.json().at("file");
    // The exact key list also shows that a text upload reports no stored_path, which media uploads
    // add below.
    EXPECT_EQ(keys_of(notes), (std::vector<std::string>{"id", "project_id", "filename", "path", "file_type",
                                                        "size_bytes", "chars", "metadata"}));
    EXPECT_EQ(notes.at("path"), "/notes.txt");
    EXPECT_EQ(notes.at("file_type"), "txt");
    EXPECT_EQ(notes.at("size_bytes"), 11);
    // The upload's copy for the knowledge pipeline lies in the index folder.
    EXPECT_EQ(entries_under(app.root() / "1"),
              (std::set<std::string>{"files", "generated", "index", "index/notes.txt"}));

    // Audio and video uploads are also kept in the media folder, under their safe names.
    const std::vector<std::tuple<std::string, std::string, bool>> uploads = {
        {"Clip.MP4", "Clip.MP4", true}, {"../../x/evil.mp3", "evil.mp3", true},  {"a:b?.wav", "a_b_.wav", true},
        {"..", "upload.bin", false},    {"song.mp3.txt", "song.mp3.txt", false},
    };
    std::map<std::string, std::int64_t> ids;
    // The last extension decides, in either case: Clip.MP4 is media, song.mp3.txt is not. Folder
    // parts are dropped, ':' and '?' each become '_', and "..", which leaves no name at all, falls
    // back to upload.bin.
    for (const auto& [sent, name, media] : uploads) {
        reply = app.upload(1, sent, "bytes of " + name);
        ASSERT_EQ(reply.status, 200) << sent << " " << reply.body;
        const Json file = reply.json().at("file");
        EXPECT_EQ(file.at("filename"), name);
        EXPECT_EQ(file.at("path"), "/" + name);
        ids[name] = file.at("id").get<std::int64_t>();
        const fs::path copy = app.root() / "1" / "media" / name;
        EXPECT_EQ(file.contains("stored_path"), media) << sent;
        if (media) {
            EXPECT_EQ(file.at("stored_path"), copy.string());
            EXPECT_EQ(read_file(copy), "bytes of " + name);
        } else {
            EXPECT_FALSE(fs::exists(copy));
        }
    }

    // The same name again: the same row, new content; the media copy is replaced.
    reply = app.upload(1, "notes.txt", "changed");
    // Rows are matched by name within the project, so a second upload keeps the id that clients
    // may already hold.
    EXPECT_EQ(reply.json().at("file").at("id"), notes.at("id"));
    reply = app.upload(1, "../../x/evil.mp3", "new sound");
    EXPECT_EQ(reply.json().at("file").at("id"), ids["evil.mp3"]);
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "evil.mp3"), "new sound");

    const Reply list = app.call("GET", "/api/projects/1/files");
    ASSERT_EQ(list.status, 200) << list.body;
    std::vector<std::string> paths;
    // at("files") refers into this value, so it has to live as long as the loop does.
    const Json listed = list.json();
    for (const Json& file : listed.at("files")) {
        paths.push_back(file.at("path").get<std::string>());
        EXPECT_EQ(keys_of(file), (std::vector<std::string>{"id", "path", "filename", "file_type", "size_bytes", "chars",
                                                           "metadata", "created_at", "updated_at"}));
    }
    // Ordered by path and not by upload time, with capitals before small letters: "/Clip.MP4"
    // precedes "/a_b_.wav", although a dictionary order would swap them.
    EXPECT_EQ(paths, (std::vector<std::string>{"/Clip.MP4", "/a_b_.wav", "/evil.mp3", "/notes.txt", "/song.mp3.txt",
                                               "/upload.bin"}));

    const std::string notes_path = "/api/projects/1/files/" + std::to_string(notes.at("id").get<std::int64_t>());
    const Json fetched = app.call("GET", notes_path).json().at("file");
    // A single file carries its hash and full text, where the list gives only the number of
    // characters.
    EXPECT_EQ(keys_of(fetched), (std::vector<std::string>{"id", "path", "filename", "file_type", "size_bytes", "sha256",
                                                          "extracted_text", "metadata", "created_at", "updated_at"}));
    EXPECT_EQ(fetched.at("extracted_text"), "changed");
    EXPECT_EQ(fetched.at("sha256"), sha256_hex("changed"));

    const std::string evil_path = "/api/projects/1/files/" + std::to_string(ids["evil.mp3"]);
    EXPECT_EQ(app.call("DELETE", evil_path).body, R"({"ok":true,"deleted":)" + std::to_string(ids["evil.mp3"]) + "}");
    // The second delete finds no row and says so, instead of reporting success again.
    EXPECT_EQ(app.call("DELETE", evil_path).body, R"({"detail":"File not found"})");
    EXPECT_EQ(app.call("GET", evil_path).body, R"({"detail":"File not found"})");
    // Deleting removes the row but leaves the media copy on disk, with the bytes of the latest
    // upload.
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "evil.mp3"), "new sound");

    // A file of another project is not found through this one.
    ASSERT_EQ(app.create(), 2);
    // The substr keeps only "/files/<id>", so the id asked for exists but belongs to project 1. A
    // lookup by file id alone would wrongly find it.
    EXPECT_EQ(app.call("GET", "/api/projects/2" + notes_path.substr(std::string("/api/projects/1").size())).status,
              404);
    EXPECT_EQ(app.call("GET", "/api/projects/2/files").body, R"({"ok":true,"files":[]})");
    EXPECT_EQ(storage::test::run("SELECT updated_at::text FROM projects WHERE id = 1")[0][0].c_str(), before);
}

// Names keep their letters in every script, and an upload never replaces a different file whose
// name only became the same in cleaning; an upload of the same name again still replaces its own.
TEST(ProjectFileRoutes, UploadNamesKeepTheirLettersAndNeverReplaceAnotherFile) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    // The order of the rows matters. "a:b.wav" takes a_b.wav, so "a?b.wav" and "a|b.wav", which
    // clean to the same name, get _2 and _3. Sending "a?b.wav" again must lead back to _2, which
    // works only if the name as sent is remembered. A folder in front makes it a different sent
    // name (_4), and so does the plain "a_b.wav" (_5), even though it needs no cleaning.
    const struct {
        std::string sent, stored, bytes;
        std::string same_id_as;  // the stored name of an earlier upload this one replaces
    } uploads[] = {
        {"\xE6\x8A\xA5\xE5\x91\x8A.pdf", "\xE6\x8A\xA5\xE5\x91\x8A.pdf", "report", ""},
        {"\xE5\x90\x88\xE5\x90\x8C.pdf", "\xE5\x90\x88\xE5\x90\x8C.pdf", "contract", ""},
        {"a:b.wav", "a_b.wav", "first sound", ""},
        {"a?b.wav", "a_b_2.wav", "second sound", ""},
        {"a|b.wav", "a_b_3.wav", "third sound", ""},
        {"a?b.wav", "a_b_2.wav", "second sound again", "a_b_2.wav"},
        {"music/a:b.wav", "a_b_4.wav", "a sound in a folder", ""},
        {"a:b.wav", "a_b.wav", "first sound again", "a_b.wav"},
        {"a_b.wav", "a_b_5.wav", "a plain name", ""},
    };
    std::map<std::string, std::int64_t> ids;
    for (const auto& upload : uploads) {
        const Reply reply = app.upload(1, upload.sent, upload.bytes);
        ASSERT_EQ(reply.status, 200) << upload.sent << " " << reply.body;
        const Json file = reply.json().at("file");
        EXPECT_EQ(file.at("filename"), upload.stored) << upload.sent;
        EXPECT_EQ(file.at("path"), "/" + upload.stored) << upload.sent;
        const std::int64_t id = file.at("id").get<std::int64_t>();
        if (!upload.same_id_as.empty()) {
            EXPECT_EQ(id, ids.at(upload.same_id_as)) << upload.sent;
        } else {
            // A file that replaces nothing must get a stored name that no earlier upload holds.
            EXPECT_EQ(ids.count(upload.stored), 0U) << upload.sent;
        }
        ids[upload.stored] = id;
        if (upload.stored.ends_with(".wav")) {
            EXPECT_EQ(read_file(app.root() / "1" / "media" / upload.stored), upload.bytes) << upload.sent;
            EXPECT_EQ(file.at("stored_path"), (app.root() / "1" / "media" / upload.stored).string());
        }
    }
    // Nine uploads, two of which replace an earlier one, leave seven rows.
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), 7U);
    // The loop reads each copy right after its own upload, so it would miss a later upload
    // overwriting it. Here the ninth, sent as "a_b.wav", must have left the eighth's bytes in
    // place.
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "a_b.wav"), "first sound again");
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "a_b_4.wav"), "a sound in a folder");
}

// Audio and video uploads are kept as media, not read as text.
TEST(ProjectFileRoutes, MediaUploadsAreKeptAndNotReadAsText) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    // The length is given because the text begins with null bytes, at which a plain literal would
    // end: 4 bytes and then 8 make 12. The literal is split since the 'f' would otherwise be read
    // as another hex digit of \x20.
    std::string movie(
        "\0\0\0\x20"
        "ftypisom",
        12);
    // 41 is odd, so 256 steps in a row run through all 256 byte values, nulls and invalid UTF-8
    // included. The product stays near 172 million, well within an int.
    for (int i = 0; movie.size() < 4 * 1024 * 1024; ++i) movie += static_cast<char>(i * 41 % 256);
    const Reply reply = app.upload(1, "Holiday.MP4", movie);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Json file = reply.json().at("file");
    EXPECT_EQ(file.at("chars"), 0);
    EXPECT_EQ(file.at("metadata").at("type"), "media");
    EXPECT_EQ(file.at("metadata").at("note"), std::string(services::kMediaNote));
    // The copy must match byte for byte, so nothing on the way may treat the upload as text or
    // stop at a null.
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "Holiday.MP4"), movie);
    const Json fetched =
        app.call("GET", "/api/projects/1/files/" + std::to_string(file.at("id").get<std::int64_t>())).json().at("file");
    EXPECT_EQ(fetched.at("extracted_text"), "");
    EXPECT_EQ(fetched.at("size_bytes"), movie.size());
}

TEST(ProjectFileRoutes, AnUploadWithoutAFileNameIsNamedUploadBin) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    // This part has an empty file name and no Content-Type line, so the handler has to manage
    // without either.
    const std::string body =
        "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n\r\nno name\r\n--XYZ--\r\n";
    const Reply reply = http_test::raw(
        app.port(), "POST /api/projects/1/files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                        "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\n"
                        "Content-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json().at("file").at("path"), "/upload.bin");
    // "no name" is 7 bytes; the line break before the closing boundary belongs to the boundary,
    // not to the file.
    EXPECT_EQ(reply.json().at("file").at("size_bytes"), 7);
}

TEST(ProjectFileRoutes, AMissingProjectAnswers404AndAnArchivedOneWorks) {
    const ProjectApp app;
    // The second id does not fit in 32 bits. It must be answered like any unknown project, not
    // fail as a number out of range.
    for (const std::string id : {"7", "99999999999"}) {
        EXPECT_EQ(app.call("GET", "/api/projects/" + id + "/files").body, R"({"detail":"Project not found"})");
        EXPECT_EQ(app.call("GET", "/api/projects/" + id + "/files/1").status, 404);
        EXPECT_EQ(app.call("DELETE", "/api/projects/" + id + "/files/1").status, 404);
        EXPECT_EQ(app.upload(std::stoll(id), "clip.mp4", "x").body, R"({"detail":"Project not found"})");
    }
    // The refused clip.mp4 uploads would have been kept as media, so an empty root shows that they
    // left no folder or copy behind.
    EXPECT_TRUE(entries_under(app.root()).empty());
    EXPECT_EQ(app.call("GET", "/api/projects/abc/files").status, 422);
    // No project exists yet, so 422 instead of 404 shows that the missing form is noticed before
    // the project is looked up.
    EXPECT_EQ(app.call("POST", "/api/projects/1/files", Json::object()).status, 422);

    ASSERT_EQ(app.create(), 1);
    // Deleting a project archives it: its folder moves to archived/1 and its row stays usable by
    // id.
    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    const Reply reply = app.upload(1, "clip.mp4", "sound");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Into the archived folder, which a restore brings back whole.
    EXPECT_EQ(reply.json().at("file").at("stored_path"),
              (app.root() / "archived" / "1" / "media" / "clip.mp4").string());
    EXPECT_EQ(read_file(app.root() / "archived" / "1" / "media" / "clip.mp4"), "sound");
    // Recreating the usual folder here would split the project's files between two places.
    EXPECT_FALSE(fs::exists(app.root() / "1"));
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), 1U);
}

TEST(ProjectFileRoutes, MediaCopiesNeverGoThroughLinks) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    write_file(app.outside() / "victim.mp3", "outside");
    // A link in place of the file is replaced, never written through.
    fs::create_directories(app.root() / "1" / "media");
    fs::create_symlink(app.outside() / "victim.mp3", app.root() / "1" / "media" / "clip.mp3");
    ASSERT_EQ(app.upload(1, "clip.mp3", "new").status, 200);
    // The outside file keeps its text while the name in the media folder now holds a regular file,
    // so the link itself was replaced.
    EXPECT_EQ(read_file(app.outside() / "victim.mp3"), "outside");
    EXPECT_FALSE(fs::is_symlink(app.root() / "1" / "media" / "clip.mp3"));
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "clip.mp3"), "new");

    // A link in place of the media folder is refused.
    fs::remove_all(app.root() / "1" / "media");
    // The link's target exists and this test has already written there, so a write that followed
    // it would succeed. The 500 therefore comes from refusing the link.
    fs::create_directory_symlink(app.outside(), app.root() / "1" / "media");
    EXPECT_EQ(app.upload(1, "other.mp3", "new").status, 500);
    EXPECT_FALSE(fs::exists(app.outside() / "other.mp3"));
}

TEST(ProjectFileRoutes, UploadsOverTheLimitAnswer413) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    // Refused from its declared length, before the body is read.
    const Reply declared = http_test::raw(
        app.port(), "POST /api/projects/1/files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                        "\r\nContent-Type: multipart/form-data; "
                        "boundary=XYZ\r\nContent-Length: " +
                        std::to_string(kProjectUploadLimitBytes + 1024 * 1024) + "\r\nConnection: close\r\n\r\n");
    // ProjectApp allows bodies of the upload limit plus 64 KiB, room for the form around the file.
    // One MiB over the limit lies 960 KiB beyond that.
    EXPECT_EQ(declared.status, 413);

    // The handler's own check, for a file that got past the form's limit.
    UploadedFile big{"big.txt", "text/plain", kProjectUploadLimitBytes + 1, TempFile(), "big.txt"};
    // The upload only claims to be one byte over the limit and its temporary file is a default
    // one, so the check must go by the recorded size. An exception of another type is not caught
    // here and fails the test too.
    try {
        api_upload_project_file(1, big);
        ADD_FAILURE() << "no 413";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.status(), 413);
    }
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), 0U);
}

// One upload, one file: a form that holds more is refused whole, naming the rule, and stores
// nothing; the same form with one file is stored.
TEST(ProjectFileRoutes, AnUploadOfMoreThanOneFileIsRefusedAndStoresNothing) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    // Builds the form by hand, since post_file sends a single part. Each pair is a field name and
    // a file name, and each part's content names its file.
    const auto form = [&](const std::vector<std::pair<std::string, std::string>>& parts) {
        std::string body;
        for (const auto& [field, name] : parts) {
            body += "--XYZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + name +
                    "\"\r\nContent-Type: text/plain\r\n\r\nbytes of " + name + "\r\n";
        }
        body += "--XYZ--\r\n";
        return http_test::raw(app.port(), "POST /api/projects/1/files HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(app.port()) +
                                              "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    };
    // `files` is the number the error message must give. In the last case the second file sits in
    // a field called "other" and still counts, so the rule goes by files and not by the field's
    // name.
    const struct {
        std::vector<std::pair<std::string, std::string>> parts;
        std::size_t files;
    } cases[] = {
        {{{"file", "a.txt"}, {"file", "b.txt"}, {"file", "c.txt"}}, 3},
        {{{"file", "a.txt"}, {"file", "b.txt"}}, 2},
        {{{"file", "a.txt"}, {"other", "b.txt"}}, 2},
    };
    for (const auto& c : cases) {
        const Reply reply = form(c.parts);
        EXPECT_EQ(reply.status, 422) << reply.body;
        EXPECT_EQ(reply.json().at("detail"), "An upload takes one file, and this request holds " +
                                                 std::to_string(c.files) +
                                                 ": send each file in a request of its own. Nothing was stored.");
    }
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), 0U);
    // Counts rows across the whole table, so one stored under another project would show up as
    // well.
    EXPECT_EQ(storage::test::run("SELECT count(*) FROM project_files")[0][0].as<int>(), 0);

    // The same builder with one part succeeds, so the refusals above are due to the number of
    // files and not to a malformed form.
    const Reply one = form({{"file", "a.txt"}});
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.json().at("file").at("filename"), "a.txt");
}

}  // namespace
}  // namespace irvo::projects::test
