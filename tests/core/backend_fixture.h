#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarvel/app/app.h"
#include "tarvel/core/core.h"
#include "tests/http/http_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/printed_lines.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace irvo::core::test {

namespace fs = std::filesystem;
using http_test::Reply;
using http_test::Served;

using irvo::test::printed_lines;
using irvo::test::read_file;
using irvo::test::write_file;

// A back end loaded into a fresh home folder, from a base folder holding a small front-end build
// ("dist" with index.html, favicon.ico and assets/app.js). The environment the back end reads is
// cleared first; a test sets what it needs before it calls assemble().
class BackendTest : public ::testing::Test {
protected:
    BackendTest() {
        env_.set("HOME", home_.path().string());
        for (const char* name : {"IRVO_LOCAL_PACK", "IRVO_CLOUD_BASE_URL", "IRVO_GENERATED_DIR", "IRVO_TEMPLATES_DIR",
                                 "IRVO_CORS_ORIGINS", "IRVO_PORT", "APPDATA"}) {
            env_.unset(name);
        }
        write_file(dist() / "index.html", "<html>front end</html>");
        write_file(dist() / "favicon.ico", "icon");
        write_file(dist() / "assets" / "app.js", "console.log('app');");
    }

    fs::path home() const { return home_.path(); }
    fs::path base() const { return base_.path(); }
    fs::path dist() const { return base_.path() / "dist"; }

    // Resolves and installs the settings, then assembles the application with the build beside
    // the base folder as the only candidate. Answers the lines printed meanwhile.
    std::vector<std::string> assemble() {
        return printed_lines([this] {
            install_settings(resolve_settings(base()));
            app::assemble_application(app_, app::FrontendFolders{settings().FRONTEND_DIR, {dist()}});
        });
    }

    irvo::test::ScopedEnv env_;
    irvo::test::TempFolder home_;
    irvo::test::TempFolder base_;
    Application app_;
};

}  // namespace irvo::core::test
