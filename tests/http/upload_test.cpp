/*
 * Sends multipart forms and JSON bodies over HTTP to a small application and checks what the
 * handlers receive and which bodies are refused. The fixture's constructor registers the routes; a
 * test changes the body limits if it needs to, wraps the application in Served, and then sends
 * requests. Ordinary requests go through HTMLForm or served.call, while served.raw carries
 * hand-written text for cases such as chunked bodies, a broken part or a length that is announced
 * without a body. The upload handler leaves the path of its temporary file in the fixture, so that
 * a test can look for it once the reply is in.
 */
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/StringPartSource.h>

#include "common/files/files.h"
#include "common/http/multipart.h"
#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

// The qualified name reaches the overload in the enclosing namespace that takes a port.
// Unqualified, the lookup would stop at this function, which hides that one.
Reply post_form(const Served& served, const std::string& path, Poco::Net::HTMLForm& form) {
    return http_test::post_form(served.port(), path, form);
}

// GoogleTest builds a new fixture for each test, so limits set on app_ and a path kept by one test
// do not reach the next.
class Uploads : public ::testing::Test {
protected:
    Uploads() {
        app_.add_route("POST", "/api/projects/{project_id}/files",
                       {path_param("project_id", ParamType::integer), upload_param("file")}, [this](Request& r) {
                           // The file's content is read here, inside the handler, because the
                           // temporary file does not outlast the request. The note is answered by
                           // its length alone, which keeps the reply small for a note of 300 KiB,
                           // and an absent note counts as 0.
                           const UploadedFile& file = r.upload("file");
                           kept_path_ = file.path();
                           return Json{{"name", file.filename},
                                       {"sent", file.sent_name},
                                       {"type", file.content_type},
                                       {"size", file.size},
                                       {"content", read_file_bytes(file.path())},
                                       {"note", r.form_value_for_tests("note").value_or("").size()}};
                       });
        // Answers the number of top-level members, so a large body such as {"data":"xxx..."} still
        // gives the short reply {"keys":1}.
        app_.add_route("POST", "/json", {json_body_param()}, [](Request& r) {
            return Json{{"keys", r.body().size()}};
        });
        // Differs from /json only in its limit: this route follows the limit set on the
        // application, even above the cap that json_body_param() has by default.
        app_.add_route("POST", "/with-attachments", {json_body_param(kApplicationBodyLimit)}, [](Request& r) {
            return Json{{"keys", r.body().size()}};
        });
    }

    Application app_;
    // Written by the upload handler while it serves a request; a test reads it after the reply has
    // arrived.
    std::filesystem::path kept_path_;
};

TEST_F(Uploads, FilePartArrivesWithItsNameStrippedAndAsSentAndLargeFieldsStay) {
    Served served(app_);
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    form.set("note", std::string(300 * 1024, 'n'));
    // The form takes ownership of the part source and deletes it. The content is 5 + 2 + 5 = 12
    // bytes, so a changed line ending would show in both the size and the content.
    form.addPart("file", new Poco::Net::StringPartSource("hello\r\nworld", "text/plain", "../../etc/report.txt"));
    const Reply reply = post_form(served, "/api/projects/3/files", form);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), (Json{{"name", "report.txt"},
                                  {"sent", "../../etc/report.txt"},
                                  {"type", "text/plain"},
                                  {"size", 12},
                                  {"content", "hello\r\nworld"},
                                  {"note", 300 * 1024}}));
    // Checked first because exists() is false for an empty path too: without this line, the next
    // one would also pass if the handler had kept no path.
    EXPECT_FALSE(kept_path_.empty());
    EXPECT_FALSE(std::filesystem::exists(kept_path_));  // the temporary file went with the request

    // Both kinds of slash separate directories, whatever the platform, and a name that ends in one
    // leaves an empty result.
    EXPECT_EQ(strip_directories("C:\\Users\\me\\cv.pdf"), "cv.pdf");
    EXPECT_EQ(strip_directories("a/b\\c/"), "");
    EXPECT_EQ(strip_directories("plain.txt"), "plain.txt");
}

TEST_F(Uploads, FormMediaTypeIsReadInAnyLetterCase) {
    Served served(app_);
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\nhello\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n"
        "hi\r\n--XyZ--\r\n";
    // Only the media type and the parameter name change case, and the second form quotes the
    // boundary. The boundary's own value stays XyZ, since it has to match the delimiter lines in
    // the body exactly.
    for (const std::string type : {"multipart/form-data; boundary=XyZ", "Multipart/Form-Data; Boundary=\"XyZ\""}) {
        const Reply reply = served.raw(
            "POST /api/projects/3/files?other=1 HTTP/1.1\r\nHost: " + served.host() + "\r\nContent-Type: " + type +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ASSERT_EQ(reply.status, 200) << type << ": " << reply.body;
        // The line break before a delimiter belongs to the delimiter, so the file holds the 5
        // bytes of "hello" and the note the 2 bytes of "hi".
        EXPECT_EQ(reply.json()["content"], "hello") << type;
        EXPECT_EQ(reply.json()["note"], 2) << type;
    }
}

TEST_F(Uploads, MissingFileOrNonFormBodyAnswers422) {
    Served served(app_);
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    // The name matches the upload parameter, but the part has no file name, so it counts as a
    // plain field and the upload as missing.
    form.set("file", "a plain field, not a file");
    Reply reply = post_form(served, "/api/projects/3/files", form);
    ASSERT_EQ(reply.status, 422);
    EXPECT_EQ(reply.json()["detail"][0]["type"], "missing");
    EXPECT_EQ(reply.json()["detail"][0]["loc"], Json::array({"body", "file"}));

    reply = served.call("POST", "/api/projects/3/files", "{}");
    EXPECT_EQ(reply.status, 422);

    // The declared 18 bytes are exactly what follows: 5 for the delimiter, 2 for the line break
    // and 11 for "broken part". The body thus arrives complete, and the refusal comes from parsing
    // it: 400, where a well-formed form without the file gets 422.
    const Reply malformed = served.raw(
        "POST /api/projects/3/files HTTP/1.1\r\nHost: " + served.host() +
        "\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nContent-Length: 18\r\nConnection: close\r\n\r\n"
        "--XYZ\r\nbroken part");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.body.starts_with(R"({"detail":"There was an error parsing the body)")) << malformed.body;
}

TEST_F(Uploads, BodiesOverTheLimitAnswer413) {
    // The first number caps bodies held in memory, the second the files of an upload. The first
    // also lowers the cap of /json, whose refusal below names 1 KiB instead of the usual 1 MiB.
    app_.set_body_limits(BodyLimits{1024, 4096});
    Served served(app_);
    EXPECT_EQ(served.call("POST", "/json", R"({"a":1})").status, 200);

    const std::string big = R"({"a":")" + std::string(2000, 'x') + R"("})";
    Reply reply = served.call("POST", "/json", big);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"detail":"Request body too large: the limit of this route is 1 KiB"})");

    // Without a declared length the cap holds while reading.
    const Reply chunked = served.raw("POST /json HTTP/1.1\r\nHost: " + served.host() +
                                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                                     "7D0\r\n" +
                                     std::string(2000, ' ') + "\r\n0\r\n\r\n");
    // 7D0 is 2000 in hexadecimal, against a cap of 1024. Blanks alone are no JSON document, so 413
    // instead of 422 shows that the size decides before the parser does.
    EXPECT_EQ(chunked.status, 413);

    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    // An upload's limit is what its files carry; the form's own framing comes on top.
    form.addPart("file", new Poco::Net::StringPartSource(std::string(4096 + BodyLimits::kFormFramingBytes, 'z'),
                                                         "text/plain", "big.txt"));
    // The content alone uses up the file limit plus the framing allowance, and the part's headers
    // and delimiters push the body past both. The refusal still names 4 KiB, the limit without the
    // allowance.
    reply = post_form(served, "/api/projects/3/files", form);
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, R"({"detail":"Request body too large: the limit of this route is 4 KiB"})");

    // Plain fields are held in memory: one longer than the in-memory body limit is refused.
    Poco::Net::HTMLForm long_field(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    long_field.set("note", std::string(2000, 'n'));
    long_field.addPart("file", new Poco::Net::StringPartSource("small", "text/plain", "small.txt"));
    reply = post_form(served, "/api/projects/3/files", long_field);
    // The whole form is far below the upload limit; the 2000-byte note breaks the cap of 1024 for
    // fields. That counts as a parsing error, hence 400 and not 413.
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"detail":"There was an error parsing the body: Field value too long"})");
}

TEST_F(Uploads, JsonBodiesAreCappedPerRoute) {
    Served served(app_);
    // Builds a valid object of exactly the given size: 9 bytes of head, the filler and 2 bytes of
    // tail, so 1048576 gives 1048565 times 'x'. The size must be at least 11, or the unsigned
    // subtraction wraps round.
    const auto body_of = [](std::size_t size) {
        const std::string head = R"({"data":")";
        return head + std::string(size - head.size() - 2, 'x') + R"("})";
    };
    // Refused on its declared length, before the client sends the body it announced.
    const auto announced = [&](const std::string& path, std::size_t length, const std::string& type) {
        // No body follows the headers. A server that waited for the announced bytes before
        // deciding would leave this request without its 413.
        return served.raw("POST " + path + " HTTP/1.1\r\nHost: " + served.host() + "\r\nContent-Type: " + type +
                          "\r\nContent-Length: " + std::to_string(length) + "\r\nExpect: 100-continue\r\n\r\n");
    };

    // A route that takes no attachments takes a JSON body up to kJsonBodyLimitBytes.
    EXPECT_EQ(served.call("POST", "/json", body_of(kJsonBodyLimitBytes)).status, 200);
    const Reply refused = announced("/json", kJsonBodyLimitBytes + 1, "application/json");
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"({"detail":"Request body too large: the limit of this route is 1 MiB"})");
    // The cap holds for a body that is not declared as JSON too.
    EXPECT_EQ(announced("/json", kJsonBodyLimitBytes + 1, "text/plain").status, 413);
    // Without a declared length the cap holds while reading.
    const std::string over = body_of(kJsonBodyLimitBytes + kJsonBodyLimitBytes / 2);
    // A chunk starts with its size in hexadecimal: 1.5 MiB is 1572864 bytes, written as 180000.
    char size[32];
    std::snprintf(size, sizeof size, "%zx", over.size());
    const Reply chunked = served.raw("POST /json HTTP/1.1\r\nHost: " + served.host() +
                                     "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" + size +
                                     "\r\n" + over + "\r\n0\r\n\r\n");
    EXPECT_EQ(chunked.status, 413);

    // A route whose body carries attachments takes the application's limit.
    EXPECT_EQ(served.call("POST", "/with-attachments", body_of(3 * kJsonBodyLimitBytes)).body, R"({"keys":1})");
}

TEST_F(Uploads, TheRefusalNamesTheLimitOfTheRoute) {
    // The application's limit, which routes with attachments take, is 3 MiB and a few bytes here.
    app_.set_body_limits(BodyLimits{3 * 1024 * 1024 + 5, 4096});
    Served served(app_);
    const auto body_of = [](std::size_t size) {
        const std::string head = R"({"data":")";
        return head + std::string(size - head.size() - 2, 'x') + R"("})";
    };
    // Each row gives a route, the largest body it takes and the wording of that limit. 3145733 is
    // no multiple of 1024, so it is named in bytes.
    const struct {
        const char* path;
        std::size_t limit;
        const char* named;
    } routes[] = {
        {"/json", kJsonBodyLimitBytes, "1 MiB"},
        {"/with-attachments", 3 * 1024 * 1024 + 5, "3145733 bytes"},
    };
    for (const auto& route : routes) {
        // A body of exactly the limit is accepted; the next request announces one byte more and is
        // refused on its headers.
        EXPECT_EQ(served.call("POST", route.path, body_of(route.limit)).status, 200) << route.path;
        const Reply over =
            served.raw("POST " + std::string(route.path) + " HTTP/1.1\r\nHost: " + served.host() +
                       "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(route.limit + 1) +
                       "\r\nExpect: 100-continue\r\n\r\n");
        EXPECT_EQ(over.status, 413) << route.path;
        EXPECT_EQ(over.json()["detail"],
                  std::string("Request body too large: the limit of this route is ") + route.named)
            << route.path;
    }
    // The text uses the largest unit that divides the number evenly: 97 MiB is no whole number of
    // GiB and stays in MiB, while 65536 / 1024 gives 64 KiB.
    EXPECT_EQ(byte_size_text(100ULL * 1024 * 1024), "100 MiB");
    EXPECT_EQ(byte_size_text(97ULL * 1024 * 1024), "97 MiB");
    EXPECT_EQ(byte_size_text(4ULL * 1024 * 1024 * 1024), "4 GiB");
    EXPECT_EQ(byte_size_text(65536), "64 KiB");
    EXPECT_EQ(byte_size_text(1), "1 byte");
}

TEST_F(Uploads, JsonBodiesOfManyTinyValuesAreRefusedBeforeTheyAreParsed) {
    Served served(app_);
    // Parsed, these would take about 20 times their size; the same size in one text is taken.
    std::string lists = "[";
    std::string objects = R"({"items":[)";
    // Each pass adds 3 bytes to both texts, which makes about 2.8 million empty values in 8 MiB.
    while (lists.size() < 8 * kJsonBodyLimitBytes) {
        lists += "[],";
        objects += "{},";
    }
    // The last element has no comma after it, so both texts are valid JSON and a syntax error
    // cannot be what refuses them.
    lists += "[]]";
    objects += "{}]}";
    EXPECT_EQ(served.call("POST", "/with-attachments", lists).status, 413);
    EXPECT_EQ(served.call("POST", "/with-attachments", objects).status, 413);
    // Slightly longer than the refused list, yet accepted: the number of values is what counts
    // there, not the bytes sent.
    const std::string text = R"({"data":")" + std::string(lists.size(), 'x') + R"("})";
    EXPECT_EQ(served.call("POST", "/with-attachments", text).status, 200);
    // What a body may take once parsed grows with its size: one text past the 16 MiB that any body
    // may take is read too.
    const std::string long_text = R"({"data":")" + std::string(20 * kJsonBodyLimitBytes, 'x') + R"("})";
    EXPECT_EQ(served.call("POST", "/with-attachments", long_text).status, 200);
}

}  // namespace
}  // namespace irvo::http_test
