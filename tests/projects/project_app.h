#pragma once

// The project routes and the project file reading API served end to end for a test suite: a
// database of its own, a projects root of its own, and the running pack chosen by the suite.

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/StringPartSource.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "tarvel/routing/routing.h"
#include "tests/http/http_fixture.h"
#include "tests/projects/entries_under.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace irvo::projects::test {

namespace fs = std::filesystem;
using http_test::Reply;
using irvo::test::read_file;
using irvo::test::write_file;

// Sends a multipart form with one file part "file" named `filename` (sent as filename="" when empty).
inline Reply post_file(int port, const std::string& path, const std::string& filename, const std::string& bytes) {
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    form.addPart("file", new Poco::Net::StringPartSource(bytes, "application/octet-stream", filename));
    return http_test::post_form(port, path, form);
}

// The keys of a JSON object, in order.
inline std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

class ProjectApp {
public:
    explicit ProjectApp(const std::string& pack = "general") {
        core::Settings settings;
        settings.ACTIVE_PACK_ID = pack;
        settings.ACTIVE_PACK = *launcher::find_pack(pack);
        settings.PROJECTS_ROOT = folder_.path() / "projects";
        settings.UPLOADS_DIR = folder_.path() / "uploads";
        fs::create_directories(settings.PROJECTS_ROOT);
        fs::create_directories(settings.UPLOADS_DIR);
        core::install_settings(settings);
        storage::test::printed_lines(storage::init_db);

        app_.set_body_limits(BodyLimits{kAttachmentBodyLimitBytes, kProjectUploadLimitBytes + 64 * 1024});
        register_project_get_routes(app_);
        register_project_change_routes(app_);
        routing::register_project_file_api_routes(app_);
        served_ = std::make_unique<http_test::Served>(app_);
    }

    fs::path root() const { return core::settings().PROJECTS_ROOT; }
    fs::path outside() const { return folder_.path() / "outside"; }
    int port() const { return served_->port(); }

    Reply call(const std::string& method, const std::string& path) const { return served_->call(method, path); }
    Reply call(const std::string& method, const std::string& path, const Json& body) const {
        return served_->call(method, path, body.dump());
    }
    Reply upload(std::int64_t project_id, const std::string& filename, const std::string& bytes) const {
        return post_file(port(), "/api/projects/" + std::to_string(project_id) + "/files", filename, bytes);
    }

    // A new project; its id.
    std::int64_t create(const std::string& name = "p") const {
        const Reply reply = call("POST", "/api/projects", Json{{"name", name}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.json().at("project").at("id").get<std::int64_t>();
    }

private:
    irvo::test::TestDatabase database_;
    irvo::test::TempFolder folder_;
    Application app_;
    std::unique_ptr<http_test::Served> served_;
};

}  // namespace irvo::projects::test
