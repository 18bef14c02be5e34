/*
 * Sends real HTTP requests to a served application: a body of exactly the route's limit is stored
 * whole, and one declared a byte longer is answered with 413. The fixture registers the routes
 * before it starts serving, and both requests address the workspace on the temporary folder.
 */
#include <gtest/gtest.h>

#include "common/http/http.h"
#include "tests/http/http_fixture.h"
#include "tests/workspaces/workspace_fixture.h"

namespace irvo::workspaces::test {
namespace {

using http_test::Reply;

class WriteRoute : public WorkspaceTest {
protected:
    WriteRoute() {
        register_workspace_routes(app_);
        served_ = std::make_unique<http_test::Served>(app_);
    }

    std::string write_path() { return "/api/code/workspaces/" + std::to_string(ws()) + "/write"; }

    Application app_;
    // Declared after app_, so it is destroyed first, while the application it serves still exists.
    std::unique_ptr<http_test::Served> served_;
};

TEST_F(WriteRoute, AFileAtItsCapIsWrittenHoweverItsJsonIsEscaped) {
    // 16 MiB of text whose every byte the client escaped in six: the body is at the route's limit.
    std::string body = R"({"path":"big.txt","content":")";
    body.reserve(kWriteBodyLimitBytes);
    for (std::size_t i = 0; i < kMaxFileBytes; ++i) {
        body += "\\u0001";
    }
    body += R"(","note":")";
    // Leaves room for the two closing characters, so the body ends exactly at the limit: 16 MiB in
    // six-byte escapes takes 96 of the 97 MiB.
    body.append(kWriteBodyLimitBytes - body.size() - 2, 'x');
    body += R"("})";
    ASSERT_EQ(body.size(), kWriteBodyLimitBytes);
    Reply written;
    printed_lines([&] { written = served_->call("POST", write_path(), body); });
    EXPECT_EQ(written.status, 200) << written.body.substr(0, 300);
    // Each escape decodes to one character of one byte, so this count and the file size agree.
    EXPECT_EQ(written.json()["bytes_written"], kMaxFileBytes);
    EXPECT_EQ(fs::file_size(root() / "big.txt"), kMaxFileBytes);

    // One byte more is refused before it is read, naming the limit.
    const Reply refused = served_->raw("POST " + write_path() + " HTTP/1.1\r\nHost: " + served_->host() +
                                       "\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(kWriteBodyLimitBytes + 1) + "\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, R"({"detail":"Request body too large: the limit of this route is 97 MiB"})");
}

}  // namespace
}  // namespace irvo::workspaces::test
