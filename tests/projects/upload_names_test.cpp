#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/files/files.h"
#include "common/sha256/sha256.h"
#include "embrix/services/project_file_index/project_file_index.h"
#include "tests/projects/project_app.h"
#include "tests/support/run_together.h"

namespace irvo::projects::test {
namespace {

std::string times(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

const std::string BAO = "\xE6\x8A\xA5";  // a Chinese character, 3 bytes
const std::string TA = "\xD8\xAA";       // an Arabic letter, 2 bytes

// Uploads `bytes` as the part "file" whose file name is exactly the bytes of `filename`.
Reply upload_as_sent(const ProjectApp& app, std::int64_t project_id, const std::string& filename,
                     const std::string& bytes) {
    const std::string body = "--XYZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
                             "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--XYZ--\r\n";
    return http_test::raw(app.port(), "POST /api/projects/" + std::to_string(project_id) +
                                          "/files HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) +
                                          "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// The registered copies of a project's uploads: filename -> sha256 of the project_files row.
std::map<std::string, std::string> registered(std::int64_t project_id) {
    std::map<std::string, std::string> files;
    for (const auto& row :
         storage::test::run("SELECT filename, sha256 FROM project_files WHERE project_id = $1", project_id)) {
        files[row[0].c_str()] = row[1].c_str();
    }
    return files;
}

// Long and odd names on the upload road: each is stored under a name the file system takes,
// registered for the knowledge pipeline (documents) or kept in the media folder (audio, video),
// served back by id, and a second upload of the same name replaces it.
TEST(UploadNames, LongAndOddNamesAreStoredRegisteredAndReplacedByTheSameName) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const struct {
        std::string sent, stored;
    } cases[] = {
        {times(BAO, 100) + ".txt", times(BAO, 83) + ".txt"},
        {std::string(300, 'a') + ".txt", std::string(251, 'a') + ".txt"},
        {times(BAO, 100) + ".mp4", times(BAO, 83) + ".mp4"},
        {std::string(300, 'a') + ".mp3", std::string(251, 'a') + ".mp3"},
        {times(TA, 200) + ".md", times(TA, 126) + ".md"},
        {"\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1 Q1.txt", "\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1 Q1.txt"},
        {"\xF0\x9F\x98\x80 plan.txt", "_ plan.txt"},
        {std::string("nul\0name.txt", 12), "nul_name.txt"},
        {"r\xE9sum\xE9.txt", "r_sum_.txt"},
        {"a." + std::string(300, 'b'), "a." + std::string(253, 'b')},
    };
    std::map<std::string, std::int64_t> ids;
    for (const std::string round : {"first", "second"}) {
        for (const auto& c : cases) {
            const std::string bytes = round + " " + c.stored;
            const Reply reply = upload_as_sent(app, 1, c.sent, bytes);
            ASSERT_EQ(reply.status, 200) << c.stored << " " << reply.body;
            const Json file = reply.json().at("file");
            EXPECT_EQ(file.at("filename"), c.stored);
            EXPECT_EQ(file.at("path"), "/" + c.stored);
            const std::int64_t id = file.at("id").get<std::int64_t>();
            if (round == "first") {
                EXPECT_EQ(ids.count(c.stored), 0U) << c.stored;
                ids[c.stored] = id;
            } else {
                EXPECT_EQ(id, ids.at(c.stored)) << "a second upload of the same name replaces the first: " << c.stored;
            }

            const Json fetched = app.call("GET", "/api/projects/1/files/" + std::to_string(id)).json().at("file");
            EXPECT_EQ(fetched.at("filename"), c.stored);
            EXPECT_EQ(fetched.at("sha256"), sha256_hex(bytes));
            const fs::path media = app.root() / "1" / "media" / c.stored;
            if (services::is_media_file_name(c.stored)) {
                EXPECT_EQ(file.at("stored_path"), media.string());
                EXPECT_EQ(read_file(media), bytes);
            } else {
                EXPECT_EQ(fetched.at("extracted_text"), bytes);
                EXPECT_EQ(registered(1)[c.stored], sha256_hex(bytes)) << c.stored;
                EXPECT_EQ(read_file(app.root() / "1" / "index" / c.stored), bytes);
            }
        }
    }
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), std::size(cases));
    // Nothing half-written or hidden is left in the media folder.
    EXPECT_EQ(entries_under(app.root() / "1" / "media"),
              (std::set<std::string>{times(BAO, 83) + ".mp4", std::string(251, 'a') + ".mp3"}));
}

// A file stored before upload names were recorded sits at its safe name: an upload of its
// original name replaces it; from then on the name recorded tells other names apart.
TEST(UploadNames, AFileStoredWithoutItsUploadNameIsReplacedByItsOriginalName) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const UserId user_id = storage::ensure_local_user_id();
    const Json earlier =
        services::index_project_file(storage::db, user_id, ProjectId{1}, "Q1 report _final_.pdf", "old");
    ASSERT_FALSE(earlier.at("metadata").contains("upload_name"));

    const struct {
        std::string sent, stored;
        bool replaces_earlier;
    } uploads[] = {
        {"Q1 report (final).pdf", "Q1 report _final_.pdf", true},
        {"Q1 report [final].pdf", "Q1 report _final__2.pdf", false},
        {"Q1 report (final).pdf", "Q1 report _final_.pdf", true},
    };
    for (const auto& upload : uploads) {
        const Reply reply = app.upload(1, upload.sent, "new");
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json file = reply.json().at("file");
        EXPECT_EQ(file.at("filename"), upload.stored);
        EXPECT_EQ(file.at("id") == earlier.at("id"), upload.replaces_earlier) << upload.sent;
        EXPECT_EQ(file.at("metadata").at("upload_name"), upload.sent);
    }
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), 2U);
}

// Names that differ in any byte are stored apart, even when they clean to the same name: bytes
// that are not UTF-8, a NUL, a U+FFFD, blanks. Each is numbered in the order it came; a second
// upload of the very same name replaces its own file. Uploads without a name of their own ("",
// "/", blanks, dots) name no file and never replace one.
TEST(UploadNames, NamesThatCleanAlikeAreStoredApartAndOnlyTheSameNameReplaces) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const struct {
        std::string sent, stored;
    } cases[] = {
        {"caf\xE9.txt", "caf_.txt"},
        {"caf\xE8.txt", "caf__2.txt"},
        {std::string("caf\0.txt", 8), "caf__3.txt"},
        {"caf\xEF\xBF\xBD.txt", "caf__4.txt"},  // a U+FFFD sent as it is
        {"caf?.txt", "caf__5.txt"},
        {"caf_.txt", "caf__6.txt"},
        {" caf_.txt", "caf__7.txt"},
        {"clip\xE9.mp4", "clip_.mp4"},
        {"clip\xE8.mp4", "clip__2.mp4"},
    };
    std::map<std::string, std::int64_t> ids;
    for (const std::string round : {"first", "second"}) {
        for (const auto& c : cases) {
            const std::string bytes = round + " upload of " + c.stored;
            const Reply reply = upload_as_sent(app, 1, c.sent, bytes);
            ASSERT_EQ(reply.status, 200) << c.stored << " " << reply.body;
            const Json file = reply.json().at("file");
            EXPECT_EQ(file.at("filename"), c.stored) << round << " " << c.stored;
            const std::int64_t id = file.at("id").get<std::int64_t>();
            if (round == "first") {
                ids[c.stored] = id;
            } else {
                EXPECT_EQ(id, ids.at(c.stored)) << "the same name replaces its own file: " << c.stored;
            }
        }
    }
    ASSERT_EQ(ids.size(), std::size(cases));
    for (const std::string sent : {"/", "", "   ", "..", "dir/"}) {
        const Reply reply = upload_as_sent(app, 1, sent, "nameless");
        ASSERT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(ids.count(reply.json().at("file").at("filename")), 0U) << "a nameless upload replaces nothing";
    }
    const Json files = app.call("GET", "/api/projects/1/files").json().at("files");
    ASSERT_EQ(files.size(), std::size(cases) + 5);
    for (const auto& c : cases) {
        const Json fetched =
            app.call("GET", "/api/projects/1/files/" + std::to_string(ids.at(c.stored))).json().at("file");
        EXPECT_EQ(fetched.at("sha256"), sha256_hex("second upload of " + c.stored)) << c.stored;
        EXPECT_EQ(fetched.at("metadata").at("upload_name"), sent_name_text(c.sent));
        EXPECT_EQ(fetched.at("metadata").at("filename"), c.stored);
        if (services::is_media_file_name(c.stored)) {
            EXPECT_EQ(read_file(app.root() / "1" / "media" / c.stored), "second upload of " + c.stored);
        }
    }

    // A row recorded while bad bytes were kept as U+FFFD cannot tell which bytes they were: an
    // upload with such bytes is stored beside it, never over it.
    const UserId user_id = storage::ensure_local_user_id();
    const Json earlier =
        services::index_project_file(storage::db, user_id, ProjectId{1}, "r_sum_.txt", "old", std::nullopt,
                                     Json{{"upload_name", "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt"}});
    const Json later = upload_as_sent(app, 1, "r\xE9sum\xE9.txt", "new").json().at("file");
    EXPECT_EQ(later.at("filename"), "r_sum__2.txt");
    EXPECT_NE(later.at("id"), earlier.at("id"));
    EXPECT_EQ(app.call("GET", "/api/projects/1/files/" + std::to_string(earlier.at("id").get<std::int64_t>()))
                  .json()
                  .at("file")
                  .at("extracted_text"),
              "old");
}

// A name sent with blanks at its end is another name: it replaces only an upload of that very
// name, never the file whose name lacks them.
TEST(UploadNames, TrailingBlanksMakeAnotherNameThatReplacesOnlyItself) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    std::map<std::string, std::int64_t> ids;
    for (const std::string round : {"first", "second"}) {
        for (const std::string sent : {"readme.txt", "readme.txt ", "readme.txt  ", "readme.txt\t"}) {
            const Reply reply = upload_as_sent(app, 1, sent, round + " of [" + sent + "]");
            ASSERT_EQ(reply.status, 200) << reply.body;
            const Json file = reply.json().at("file");
            EXPECT_EQ(file.at("metadata").at("upload_name"), sent) << "[" << sent << "]";
            const std::int64_t id = file.at("id").get<std::int64_t>();
            if (round == "first") {
                ids[sent] = id;
            } else {
                EXPECT_EQ(id, ids.at(sent)) << "[" << sent << "]";
            }
        }
    }
    std::set<std::int64_t> distinct;
    for (const auto& [sent, id] : ids) distinct.insert(id);
    EXPECT_EQ(distinct.size(), 4U);
    const Json files = app.call("GET", "/api/projects/1/files").json().at("files");
    ASSERT_EQ(files.size(), 4U);
    const Json readme =
        app.call("GET", "/api/projects/1/files/" + std::to_string(ids.at("readme.txt"))).json().at("file");
    EXPECT_EQ(readme.at("filename"), "readme.txt");
    EXPECT_EQ(readme.at("extracted_text"), "second of [readme.txt]");
}

// A folder upload from a browser sends names with their folders: each sent name is a file of its
// own, numbered beside the others whose last part is the same, and replaced only by an upload of
// the very same name. The folders never lead out of the project: only the last part names a file.
TEST(UploadNames, NamesWithFoldersAreFilesOfTheirOwn) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const struct {
        std::string sent, stored;
    } cases[] = {
        {"docs/readme.txt", "readme.txt"},    {"src/readme.txt", "readme_2.txt"}, {"readme.txt", "readme_3.txt"},
        {"../../readme.txt", "readme_4.txt"}, {"docs/clip.mp3", "clip.mp3"},      {"src/clip.mp3", "clip_2.mp3"},
    };
    std::map<std::string, std::int64_t> ids;
    for (const std::string round : {"first", "second"}) {
        for (const auto& c : cases) {
            const std::string bytes = round + " upload of " + c.sent;
            const Reply reply = upload_as_sent(app, 1, c.sent, bytes);
            ASSERT_EQ(reply.status, 200) << c.sent << " " << reply.body;
            const Json file = reply.json().at("file");
            EXPECT_EQ(file.at("filename"), c.stored) << round << " " << c.sent;
            EXPECT_EQ(file.at("metadata").at("upload_name"), c.sent);
            const auto [known, first] = ids.emplace(c.sent, file.at("id").get<std::int64_t>());
            EXPECT_EQ(first, round == "first") << c.sent;
            EXPECT_EQ(file.at("id"), known->second) << "the same sent name replaces its own file: " << c.sent;
        }
    }
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), std::size(cases));
    for (const auto& c : cases) {
        const std::string bytes = "second upload of " + c.sent;
        const Json file = app.call("GET", "/api/projects/1/files/" + std::to_string(ids.at(c.sent))).json().at("file");
        EXPECT_EQ(file.at("sha256"), sha256_hex(bytes)) << c.sent;
        if (services::is_media_file_name(c.stored)) {
            EXPECT_EQ(read_file(app.root() / "1" / "media" / c.stored), bytes);
        } else {
            EXPECT_EQ(registered(1)[c.stored], sha256_hex(bytes)) << c.sent;
            EXPECT_EQ(read_file(app.root() / "1" / "index" / c.stored), bytes);
        }
    }
    EXPECT_EQ(entries_under(app.root()),
              (std::set<std::string>{"1", "1/files", "1/generated", "1/index", "1/index/readme.txt",
                                     "1/index/readme_2.txt", "1/index/readme_3.txt", "1/index/readme_4.txt", "1/media",
                                     "1/media/clip.mp3", "1/media/clip_2.mp3"}));
}

// Deleting a file frees its name for the next upload that cleans to it, while an upload of the
// very same name as a file stored elsewhere still replaces that file where it lies: it never takes
// the freed name and leaves its own earlier version listed and registered beside it.
TEST(UploadNames, AnUploadReplacesItsOwnFileWhereverItLiesAfterADelete) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const Json first = app.upload(1, "alike?.txt", "the first").json().at("file");
    const Json second = app.upload(1, "alike*.txt", "the second").json().at("file");
    ASSERT_EQ(first.at("filename"), "alike_.txt");
    ASSERT_EQ(second.at("filename"), "alike__2.txt");
    ASSERT_EQ(app.call("DELETE", "/api/projects/1/files/" + std::to_string(first.at("id").get<std::int64_t>())).status,
              200);

    const Reply again = app.upload(1, "alike*.txt", "the second, changed");
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_EQ(again.json().at("file").at("id"), second.at("id"));
    EXPECT_EQ(again.json().at("file").at("filename"), "alike__2.txt");
    const Json files = app.call("GET", "/api/projects/1/files").json().at("files");
    ASSERT_EQ(files.size(), 1U);
    EXPECT_EQ(registered(1), (std::map<std::string, std::string>{{"alike__2.txt", sha256_hex("the second, changed")}}));

    // The freed name goes to the next upload of a name that cleans to it.
    const Json third = app.upload(1, "alike|.txt", "the third").json().at("file");
    EXPECT_EQ(third.at("filename"), "alike_.txt");
    EXPECT_NE(third.at("id"), first.at("id"));
    EXPECT_EQ(app.upload(1, "alike*.txt", "the second, once more").json().at("file").at("id"), second.at("id"));
    EXPECT_EQ(app.call("GET", "/api/projects/1/files").json().at("files").size(), 2U);
}

// Concurrent uploads to one project all land: names that clean alike get distinct numbered
// names, each row holds its own upload, and uploads of one name leave the index row and the
// registered copy agreeing.
TEST(UploadNames, ConcurrentUploadsToOneProjectAllLandUnderDistinctNames) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const std::vector<std::string> odd = {"?", ":", "*", "|", "<", ">", "#", "%", "&", "+"};
    std::vector<std::string> sent;
    for (const std::string& c : odd) sent.push_back("r" + c + ".txt");
    for (int i = 0; i < 10; ++i) sent.push_back("doc" + std::to_string(i) + ".txt");
    std::vector<Reply> replies(sent.size());
    const std::vector<std::string> failures = irvo::test::run_together(
        static_cast<int>(sent.size()), [&](int i) { replies[i] = app.upload(1, sent[i], "content of " + sent[i]); });

    std::set<std::string> expected = {"r_.txt"};
    for (int n = 2; n <= 10; ++n) expected.insert("r__" + std::to_string(n) + ".txt");
    for (int i = 0; i < 10; ++i) expected.insert("doc" + std::to_string(i) + ".txt");
    std::set<std::string> stored;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(failures[i], "");
        ASSERT_EQ(replies[i].status, 200) << sent[i] << " " << replies[i].body;
        const Json file = replies[i].json().at("file");
        stored.insert(file.at("filename").get<std::string>());
        const Json fetched =
            app.call("GET", "/api/projects/1/files/" + std::to_string(file.at("id").get<std::int64_t>())).json();
        EXPECT_EQ(fetched.at("file").at("extracted_text"), "content of " + sent[i]);
        EXPECT_EQ(registered(1)[file.at("filename").get<std::string>()], sha256_hex("content of " + sent[i]));
    }
    EXPECT_EQ(stored, expected);

    // Uploads of one name at once: one row, and its registered copy is the same version.
    irvo::test::run_together(8, [&](int i) { app.upload(1, "same.txt", "version " + std::to_string(i)); });
    const Json files = app.call("GET", "/api/projects/1/files").json().at("files");
    EXPECT_EQ(files.size(), expected.size() + 1);
    const std::string row_sha =
        storage::test::run("SELECT sha256 FROM project_file_index WHERE project_id = 1 AND path = '/same.txt'")[0][0]
            .c_str();
    EXPECT_EQ(registered(1)["same.txt"], row_sha);
    EXPECT_EQ(sha256_hex(read_file(app.root() / "1" / "index" / "same.txt")), row_sha);
}

// Uploads of large texts at once, so that their rows are written at the same time: names that
// clean alike still get a numbered name each, the uploads of one sent name share its row, which
// ends as one of them with its registered copy agreeing, and a listing meanwhile shows only
// whole rows (each the name's own upload, its text as long as its bytes).
TEST(UploadNames, LargeUploadsAtOnceKeepTheNameRulesAndListOnlyWholeRows) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const std::vector<std::string> sent = {"big?.txt", "big:.txt", "big*.txt", "big|.txt", "big<.txt", "big>.txt"};
    constexpr int kVersions = 2;  // uploads of each sent name
    // Version v of name k: about 2 MB, a length of its own.
    const auto content = [](std::size_t k, int v) {
        return times("version " + std::to_string(v) + " of upload " + std::to_string(k) + "\n",
                     60000 + static_cast<int>(k) * kVersions + v);
    };
    const int uploads = static_cast<int>(sent.size()) * kVersions;
    std::vector<Reply> replies(uploads);
    std::atomic<int> finished = 0;
    std::vector<std::string> listing_faults;
    int listings = 0;
    const std::vector<std::string> failures = irvo::test::run_together(uploads + 1, [&](int i) {
        if (i == uploads) {
            // The listing: every row it shows is whole.
            while (finished.load() < uploads) {
                ++listings;
                for (const Json& row : app.call("GET", "/api/projects/1/files").json().at("files")) {
                    const std::string upload_name = row.at("metadata").at("upload_name").get<std::string>();
                    const auto k =
                        static_cast<std::size_t>(std::find(sent.begin(), sent.end(), upload_name) - sent.begin());
                    const std::int64_t size = row.at("size_bytes").get<std::int64_t>();
                    bool known = false;
                    for (int v = 0; v < kVersions && k < sent.size(); ++v) {
                        known = known || size == static_cast<std::int64_t>(content(k, v).size());
                    }
                    if (!known || row.at("chars").get<std::int64_t>() != size) {
                        listing_faults.push_back(row.dump());
                    }
                }
            }
            return;
        }
        const std::size_t k = static_cast<std::size_t>(i) % sent.size();
        replies[i] = app.upload(1, sent[k], content(k, i / static_cast<int>(sent.size())));
        ++finished;
    });
    for (const std::string& failure : failures) ASSERT_EQ(failure, "");
    EXPECT_GE(listings, 1);
    EXPECT_EQ(listing_faults, std::vector<std::string>{});

    std::map<std::string, std::string> stored_as;  // sent name -> stored name
    std::map<std::string, std::int64_t> ids;       // sent name -> row id
    for (int i = 0; i < uploads; ++i) {
        const std::string& name = sent[static_cast<std::size_t>(i) % sent.size()];
        ASSERT_EQ(replies[i].status, 200) << name << " " << replies[i].body;
        const Json file = replies[i].json().at("file");
        const auto stored = stored_as.emplace(name, file.at("filename").get<std::string>()).first;
        EXPECT_EQ(file.at("filename"), stored->second) << "one sent name, one stored name: " << name;
        const auto id = ids.emplace(name, file.at("id").get<std::int64_t>()).first;
        EXPECT_EQ(file.at("id"), id->second) << "the same sent name replaces its own row: " << name;
    }
    std::set<std::string> names;
    for (const auto& [name, stored] : stored_as) names.insert(stored);
    std::set<std::string> expected = {"big_.txt"};
    for (std::size_t n = 2; n <= sent.size(); ++n) expected.insert("big__" + std::to_string(n) + ".txt");
    EXPECT_EQ(names, expected);

    const Json files = app.call("GET", "/api/projects/1/files").json().at("files");
    EXPECT_EQ(files.size(), sent.size());
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const Json row = app.call("GET", "/api/projects/1/files/" + std::to_string(ids.at(sent[k]))).json().at("file");
        const std::string text = row.at("extracted_text").get<std::string>();
        bool one_of_its_uploads = false;
        for (int v = 0; v < kVersions; ++v) one_of_its_uploads = one_of_its_uploads || text == content(k, v);
        EXPECT_TRUE(one_of_its_uploads) << sent[k];
        EXPECT_EQ(row.at("sha256"), sha256_hex(text));
        EXPECT_EQ(registered(1)[stored_as.at(sent[k])], sha256_hex(text)) << sent[k];
        EXPECT_EQ(sha256_hex(read_file(app.root() / "1" / "index" / stored_as.at(sent[k]))), sha256_hex(text));
    }
}

}  // namespace
}  // namespace irvo::projects::test
