/*
 * Checks how a front-end build is registered on an Application and what it then answers over HTTP.
 * The fixture lays out a small build in a temporary folder, and the tests that serve it change
 * files there, register it and start a Served on the application to compare replies. The "assets"
 * folder decides the mode: with it, unknown paths fall back to the page; without it, the first
 * candidate folder holding a page is mounted and unknown paths answer 404. Files that select the
 * mode must therefore be changed before registration. The last test checks only the default
 * folders.
 */
#include <unistd.h>

#include <algorithm>

#include "tests/core/backend_fixture.h"

namespace irvo::app::test {
namespace {

using namespace irvo::core;
using namespace irvo::core::test;

// root_ is declared before app_, so the folder exists before the application and outlives it.
class Frontend : public ::testing::Test {
protected:
    Frontend() {
        write_file(dist() / "index.html", "<html>page</html>");
        write_file(dist() / "favicon.ico", "icon");
        write_file(dist() / "assets" / "app.js", "run();");
        write_file(dist() / "docs" / "index.html", "<html>docs</html>");
        // Sits one level above dist(), so a request that escapes the build by one ".." would
        // answer "outside".
        write_file(root_.path() / "secret.txt", "outside");
    }

    fs::path dist() const { return root_.path() / "dist"; }

    // Registers the front end as the assembly does, answering the printed lines.
    std::vector<std::string> register_with(const std::vector<fs::path>& candidates) {
        // frontend_dir stays dist() whatever candidates a test passes.
        return printed_lines([&] { register_frontend(app_, FrontendFolders{dist(), candidates}); });
    }

    irvo::test::TempFolder root_;
    Application app_;
};

TEST_F(Frontend, CatchAllServesFilesAndThePageForEverythingElse) {
    const auto lines = register_with({dist()});
    EXPECT_EQ(lines, std::vector<std::string>{"[FRONTEND] Serving static files from " + dist().string()});
    // The link's own path has no "..", so only resolving it shows that it leaves the build.
    fs::create_symlink(root_.path() / "secret.txt", dist() / "link.txt");
    Served served(app_);

    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    // A refused escape also answers 200, so the body is what proves the secret stayed hidden.
    // "/docs/%2E%2E/%2e%2e/secret.txt" decodes to "/docs/../../secret.txt": up from docs to dist,
    // then to the root folder that holds the secret.
    const std::vector<Case> cases = {
        {"/", 200, "<html>page</html>"},
        {"/favicon.ico", 200, "icon"},
        {"/assets/app.js", 200, "run();"},
        {"/assets/missing.js", 404, R"({"detail":"Not Found"})"},  // the mount, never the page
        {"/settings/profile", 200, "<html>page</html>"},
        {"/settings/profile?tab=2", 200, "<html>page</html>"},
        {"/api/nothing-here", 200, "<html>page</html>"},
        {"/docs", 200, "<html>page</html>"},  // a folder is not a file
        {"/../secret.txt", 200, "<html>page</html>"},
        {"/%2e%2e/secret.txt", 200, "<html>page</html>"},
        {"/docs/%2E%2E/%2e%2e/secret.txt", 200, "<html>page</html>"},
        {"/link.txt", 200, "<html>page</html>"},  // a link leading outside the build
        {"/%00", 400, R"({"detail":"Invalid request path"})"},
    };
    for (const Case& c : cases) {
        const Reply reply = served.raw_request("GET", c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
    }
    const Reply script = served.call("GET", "/assets/app.js");
    // A substring match accepts both text/javascript and application/javascript, with or without a
    // charset.
    EXPECT_NE(script.header("content-type").find("javascript"), std::string::npos);
    EXPECT_EQ(served.call("GET", "/").header("content-type").rfind("text/html", 0), 0u);
}

TEST_F(Frontend, BuildWithoutAssetsIsServedByThePageMountAlone) {
    fs::remove_all(dist() / "assets");
    register_with({dist()});
    Served served(app_);

    EXPECT_EQ(served.call("GET", "/").body, "<html>page</html>");
    // The mount answers a folder with its own index page, where the catch-all gives the root page
    // for "/docs".
    EXPECT_EQ(served.call("GET", "/docs/").body, "<html>docs</html>");
    EXPECT_EQ(served.call("GET", "/favicon.ico").body, "icon");
    EXPECT_EQ(served.call("GET", "/settings/profile").status, 404);
    EXPECT_EQ(served.call("GET", "/assets/app.js").status, 404);
    EXPECT_EQ(served.raw_request("GET", "/%2e%2e/secret.txt").status, 404);
}

TEST_F(Frontend, FirstCandidateHoldingAPageIsMountedAndNoneIsReported) {
    fs::remove_all(dist() / "assets");
    const fs::path missing = root_.path() / "missing" / "dist";
    const fs::path other = root_.path() / "other" / "dist";
    write_file(other / "index.html", "<html>other</html>");
    // A "dist" folder without a page is no front-end build.
    const fs::path pageless = root_.path() / "pageless" / "dist";
    write_file(pageless / "app.js", "run();");
    fs::create_directories(pageless / "index.html" / "inside");  // a folder of that name is no page
    // The first two candidates hold no page file, so the third wins even though dist() after it
    // has a page too.
    EXPECT_EQ(register_with({missing, pageless, other, dist()}),
              std::vector<std::string>{"[FRONTEND] Serving static files from " + other.string()});
    {
        Served served(app_);
        EXPECT_EQ(served.call("GET", "/").body, "<html>other</html>");
    }

    // A fresh application, since app_ already carries the mount of the other folder.
    Application bare;
    const auto lines = printed_lines([&] {
        // The message puts names in single quotes, but in double quotes when the name holds an
        // apostrophe, as "o'ne" does. The relative "dist" is printed as given; it resolves against
        // the working folder, which must hold no build for this test to pass.
        register_frontend(bare, FrontendFolders{missing, {missing, root_.path() / "o'ne", fs::path("dist")}});
    });
    EXPECT_EQ(lines, std::vector<std::string>{"[FRONTEND] No dist folder found, checked: ['" + missing.string() +
                                              "', \"" + (root_.path() / "o'ne").string() + "\", 'dist']"});
    Served served(bare);
    EXPECT_EQ(served.call("GET", "/").status, 404);
}

TEST_F(Frontend, MissingPageAnswers500AndTheServerGoesOn) {
    // "assets" stays, so the catch-all is registered and finds its fallback page gone only when a
    // request needs it.
    fs::remove(dist() / "index.html");
    register_with({dist()});
    Served served(app_);
    EXPECT_EQ(served.call("GET", "/settings").status, 500);
    EXPECT_EQ(served.call("GET", "/favicon.ico").body, "icon");
}

TEST_F(Frontend, DefaultCandidatesAreBesideTheBackEndThenTheProgramThenTheWorkingFolder) {
    irvo::test::ScopedEnv env;
    irvo::test::TempFolder home;
    env.set("HOME", home.path().string());
    env.unset("IRVO_GENERATED_DIR");
    env.unset("IRVO_TEMPLATES_DIR");
    // default_frontend_folders() takes no argument, so the base folder reaches it through the
    // installed settings; the environment has to be set before they are resolved.
    printed_lines([&] { install_settings(resolve_settings(root_.path())); });

    const FrontendFolders folders = default_frontend_folders();
    EXPECT_EQ(folders.frontend_dir, root_.path() / "dist");
    // Absolute, each folder once: the library's and the program's folder are one here.
    std::vector<fs::path> expected;
    // The order is part of the expectation, so duplicates are dropped by a search that keeps the
    // first occurrence, not by a sorted set. Normalizing first makes two spellings such as
    // "/a/./dist" and "/a/dist" count as one.
    for (const fs::path& folder : {library_folder_as_named() / "dist",
                                   fs::canonical("/proc/self/exe").parent_path() / "dist",
                                   fs::current_path() / "dist"}) {
        if (std::find(expected.begin(), expected.end(), folder.lexically_normal()) == expected.end()) {
            expected.push_back(folder.lexically_normal());
        }
    }
    EXPECT_EQ(folders.possible_dirs, expected);
}

}  // namespace
}  // namespace irvo::app::test
