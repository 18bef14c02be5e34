/*
 * Checks that folders mounted into an application are served with the right types and headers, and
 * that requests for paths outside them are refused. The fixture writes a small tree to a temporary
 * folder, with a secret beside the served folders, and mounts two of them with opposite options.
 * Each test starts a server on that application and compares the replies; one also changes the
 * tree from a second thread meanwhile.
 */
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/http/http_fixture.h"

namespace irvo::http_test {
namespace {

class StaticFiles : public ::testing::Test {
protected:
    StaticFiles() {
        const auto write = [&](const std::string& relative, const std::string& text) {
            std::filesystem::create_directories((dir_.path() / relative).parent_path());
            std::ofstream(dir_.path() / relative) << text;
        };
        write("secret.txt", "secret");
        write("site/data.txt", "data");
        write("site/page.html", "<script>alert(1)</script>");
        write("site/app.js", "js");
        write("site/image.SVG", "<svg/>");
        write("site/photo.png", "png");
        write("site/sub/index.html", "sub index");
        write("site/with space.txt", "spaced");
        // Both links sit inside the mounted folder; only their targets differ, so the tests can
        // tell a refused escape from a link that is still followed.
        std::filesystem::create_symlink(dir_.path() / "secret.txt", dir_.path() / "site/link_out");
        std::filesystem::create_symlink(dir_.path() / "site/data.txt", dir_.path() / "site/link_in");
        write("dist/index.html", "front index");
        write("dist/deep/index.html", "deep index");

        // The two mounts swap both flags. The tests expect downloads for active content and no
        // folder indexes under "/static", and folder indexes under "/".
        app_.add_mount("/static", dir_.path() / "site", "static", MountOptions{false, true});
        app_.add_mount("/", dir_.path() / "dist", "frontend", MountOptions{true, false});
    }

    // Declared before app_, so the folder outlives the application that has it mounted.
    irvo::test::TempFolder dir_;
    Application app_;
};

TEST_F(StaticFiles, ServesFilesWithTypesAndSafetyHeaders) {
    Served served(app_);
    const Reply data = served.call("GET", "/static/data.txt");
    EXPECT_EQ(data.status, 200);
    EXPECT_EQ(data.body, "data");
    EXPECT_EQ(data.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(data.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(data.header("content-length"), "4");
    EXPECT_FALSE(data.has_header("content-disposition"));

    EXPECT_EQ(served.call("GET", "/static/photo.png").header("content-type"), "image/png");
    EXPECT_EQ(served.call("GET", "/static/with%20space.txt").body, "spaced");
    EXPECT_EQ(served.call("GET", "/static/link_in").body, "data");

    // Active content is offered as a download on this mount.
    for (const char* path : {"/static/page.html", "/static/app.js", "/static/image.SVG"}) {
        const Reply reply = served.call("GET", path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_TRUE(reply.header("content-disposition").starts_with("attachment;")) << path;
        EXPECT_EQ(reply.header("x-content-type-options"), "nosniff") << path;
    }
    EXPECT_EQ(served.call("GET", "/static/page.html").header("content-disposition"),
              "attachment; filename=\"page.html\"; filename*=UTF-8''page.html");

    const Reply head = served.raw_request("HEAD", "/static/data.txt");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "4");
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(served.call("POST", "/static/data.txt", "{}").status, 405);
    EXPECT_EQ(served.call("DELETE", "/static/data.txt").status, 405);
}

TEST_F(StaticFiles, NeverLeavesTheFolder) {
    Served served(app_);
    struct Case {
        const char* target;
        int status;
    };
    // Each target tries another way out. "%2E%2E%2Fsecret.txt" decodes to "../secret.txt", so the
    // slash appears only after decoding. In "/static//etc/passwd" the rest after "/static/" is an
    // absolute path, which std::filesystem's "/" would put in place of the folder instead of below
    // it. "/static/sub" is a real folder with an index, yet 404 here.
    for (const Case& c : std::vector<Case>{{"/static/../secret.txt", 404},
                                           {"/static/%2e%2e/secret.txt", 404},
                                           {"/static/%2E%2E%2Fsecret.txt", 404},
                                           {"/static/sub/../../secret.txt", 404},
                                           {"/static/link_out", 404},
                                           {"/static//etc/passwd", 404},
                                           {"/static/data.txt%00.png", 400},
                                           {"/static/missing.png", 404},
                                           {"/static/sub", 404},
                                           {"/%2e%2e/secret.txt", 404}}) {
        const Reply reply = served.raw_request("GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        // This also fails if an error message repeats the requested path, since most of these
        // targets contain the word themselves.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.target;
        EXPECT_TRUE(reply.json().contains("detail")) << c.target;
    }
}

TEST_F(StaticFiles, SendsOnlyTheFileItCheckedWhileTheNameIsSwapped) {
    // Another process keeps replacing one name under the mount by a small file, a large file and a
    // link to a file outside the folder.
    const std::filesystem::path site = dir_.path() / "site";
    const std::string large(65536, 'L');
    std::ofstream(site / "small.master") << "data";
    std::ofstream(site / "large.master") << large;
    std::ofstream(dir_.path() / "outside.txt") << std::string(1000, 'S');
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        const std::string next = (site / "next").string();
        const std::string name = (site / "swap").string();
        // Rounds 0, 1, 2 put the small file, the large file and the outside link under a spare
        // name, then round 3 starts over. Renaming replaces the served name in one step and frees
        // the spare one. Neighbouring rounds must differ: renaming between two hard links of the
        // same file does nothing and would leave the spare name taken.
        for (int round = 0; !done; ++round) {
            switch (round % 3) {
                case 0:
                    ::link((site / "small.master").c_str(), next.c_str());
                    break;
                case 1:
                    ::link((site / "large.master").c_str(), next.c_str());
                    break;
                default:
                    ::symlink((dir_.path() / "outside.txt").c_str(), next.c_str());
                    break;
            }
            ::rename(next.c_str(), name.c_str());
        }
    });

    Served served(app_);
    int sent = 0;
    int leaked = 0;
    int length_mismatches = 0;
    int other = 0;
    for (int i = 0; i < 1500; ++i) {
        const Reply reply = served.raw_request("GET", "/static/swap");
        if (reply.body.find("SSS") != std::string::npos) {
            ++leaked;
        }
        if (reply.status == 200) {
            ++sent;
            // Catches a size taken from one file and bytes from another, such as a length of 4
            // with 65536 bytes sent.
            if (reply.header("content-length") != std::to_string(reply.body.size())) {
                ++length_mismatches;
            } else if (reply.body != "data" && reply.body != large) {
                ++other;
            }
        } else if (reply.status != 404) {
            ++other;
        }
    }
    // Must come before the join, as the swapping loop ends only on this flag.
    done = true;
    swapper.join();
    EXPECT_EQ(leaked, 0);
    EXPECT_EQ(length_mismatches, 0);
    EXPECT_EQ(other, 0);
    // Without one successful reply the zero counts above would prove nothing, because a run of
    // 404s passes them too.
    EXPECT_GT(sent, 0);
}

TEST_F(StaticFiles, PageModeAnswersFolderIndexes) {
    Served served(app_);
    EXPECT_EQ(served.call("GET", "/").body, "front index");
    EXPECT_EQ(served.call("GET", "/deep/").body, "deep index");
    EXPECT_EQ(served.call("GET", "/deep").body, "deep index");
    EXPECT_EQ(served.call("GET", "/index.html").header("content-type"), "text/html; charset=utf-8");
    // An unknown path is not answered with the front index.
    EXPECT_EQ(served.call("GET", "/settings/profile").status, 404);
}

}  // namespace
}  // namespace irvo::http_test
