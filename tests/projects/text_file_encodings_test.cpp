/*
 * Puts one short text through several ways of reading a project file and checks that its UTF-16
 * and marked UTF-8 forms give the same result as plain UTF-8. Each way is a function from a file
 * name and raw bytes to a string, so one nested loop can drive them all. They share a single app,
 * project and files folder, so a road can meet files and rows that an earlier one left behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tarvel/projects/projects.h"
#include "tarvel/projects/uncalled/uncalled.h"
#include "tarvel/storage/storage.h"
#include "common/base64/base64.h"
#include "tests/projects/project_app.h"
#include "tests/support/printed_lines.h"
#include "tests/support/utf16_bytes.h"

namespace irvo::projects {
namespace {

namespace fs = std::filesystem;
using irvo::test::printed_lines;
using irvo::test::write_file;
using test::ProjectApp;
using test::Reply;

// A text file as Windows tools write it (UTF-16 with its byte-order mark, or UTF-8 with one)
// reads on every road that reads text exactly as the same text saved as plain UTF-8.
TEST(TextFileEncodings, MarkedFilesReadAsTheirTextOnEveryRoad) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    const fs::path files = app.root() / "1" / "files";
    const UserId user_id = storage::ensure_local_user_id();
    // Kept outside the project's files folder, because the search road empties that folder before
    // it reads.
    const fs::path stored = app.root() / "stored" / "file";
    {
        // The project files road reads this row. The upload road adds to the same project, four
        // uploads for each of the two names, and those 8 with this one stay within the ten newest
        // rows that extract_text_from_project_files takes.
        storage::DbScope scope = storage::db();
        scope.exec("INSERT INTO project_files (project_id, user_id, filename, stored_path) VALUES (1, $1, 'notes', $2)",
                   user_id, stored.string());
        scope.commit();
    }

    // Each road: the text it gives of a file of that name and those bytes.
    using Road = std::function<std::string(const std::string& name, const std::string& bytes)>;
    const std::vector<std::pair<std::string, Road>> roads = {
        {"the upload's index text",
         [&](const std::string& name, const std::string& bytes) {
             const Reply upload = app.upload(1, name, bytes);
             // A fatal ASSERT returns void, which a lambda that returns a string does not allow,
             // so a failed upload is only recorded here.
             EXPECT_EQ(upload.status, 200) << upload.body;
             const std::int64_t id = upload.json().at("file").at("id").get<std::int64_t>();
             const Reply file = app.call("GET", "/api/projects/1/files/" + std::to_string(id));
             return file.json().at("file").at("extracted_text").get<std::string>();
         }},
        {"a chat attachment",
         [&](const std::string& name, const std::string& bytes) {
             // Base64 carries the UTF-16 bytes, zero bytes included, inside a JSON string.
             const Json item{{"name", name}, {"data_url", "data:text/plain;base64," + base64_encode(bytes)}};
             return extract_text_from_attachments(Json::array({item}), 50000);
         }},
        {"the extraction of saved files",
         [&](const std::string& name, const std::string& bytes) {
             write_file(files / name, bytes);
             return extract_text_from_file_paths(
                 Json::array({Json{{"name", name}, {"path", (files / name).string()}}}));
         }},
        {"the project files text",
         [&](const std::string&, const std::string& bytes) {
             // The name is ignored: the row fixes the filename as notes, so only the bytes differ
             // between reads.
             write_file(stored, bytes);
             return extract_text_from_project_files(user_id, ProjectId{1});
         }},
        {"the project read route",
         [&](const std::string& name, const std::string& bytes) {
             write_file(files / name, bytes);
             const Reply reply =
                 app.call("POST", "/api/projects/read",
                          Json{{"project_id", 1}, {"rel_path", name}, {"start_line", 1}, {"end_line", 9}});
             return reply.json().at("lines").dump();
         }},
        {"the project search route",
         [&](const std::string& name, const std::string& bytes) {
             // Files left by other roads or under the other name would add hits of their own.
             // write_file makes the folder again.
             fs::remove_all(files);
             write_file(files / name, bytes);
             const Reply reply =
                 app.call("POST", "/api/projects/search", Json{{"project_id", 1}, {"query", "Z\xC3\xBCrich"}});
             return reply.json().at("hits").dump();
         }},
    };
    // The characters take two, three and four bytes in UTF-8, and the last one needs a surrogate
    // pair in UTF-16. The CRLF ends bring in line-end handling too.
    const std::string text = "name,city\r\n\xC3\x84nne,Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80\r\n";
    for (const std::string name : {"notes.txt", "table.csv"}) {
        for (const auto& [road, read] : roads) {
            std::string plain;
            printed_lines([&] { plain = read(name, text); });
            // Without this check a road that returned nothing for every encoding would still pass
            // the comparison below.
            EXPECT_NE(plain.find("Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80"), std::string::npos)
                << road << ": " << plain;
            const std::pair<std::string, std::string> encoded[] = {
                {"UTF-16 little-endian", irvo::test::utf16_text(text, false)},
                {"UTF-16 big-endian", irvo::test::utf16_text(text, true)},
                {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
            };
            for (const auto& [encoding, bytes] : encoded) {
                std::string got;
                printed_lines([&] { got = read(name, bytes); });
                EXPECT_EQ(got, plain) << road << ", " << name << " in " << encoding;
            }
        }
    }
}

}  // namespace
}  // namespace irvo::projects
