// A project lies whole in one folder whatever uploads, archives and restores do, one after
// another or at the same time: its folder is where root_dir names it, no other folder of it is
// left anywhere, and every copy of its files lies inside, where its path says.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/storage/storage.h"
#include "tests/projects/project_app.h"
#include "tests/support/eventually.h"

namespace irvo::projects::test {
namespace {

struct Stored {
    std::string root_dir;
    bool archived = false;
};

Stored stored_project(std::int64_t id) {
    const pqxx::result rows =
        storage::test::run("SELECT root_dir, archived_at IS NOT NULL FROM projects WHERE id = $1", id);
    return {rows[0][0].c_str(), rows[0][1].as<bool>()};
}

bool lies_in(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

// The project's folder is the one root_dir names, at its usual place while active and under
// archived/ while archived, and no other folder of it is left; every registered copy and every
// media copy in `media_paths` lies in it, where its path says.
void expect_whole(const ProjectApp& app, std::int64_t id, bool archived, const std::vector<std::string>& media_paths,
                  const std::string& when) {
    SCOPED_TRACE(when);
    const Stored stored = stored_project(id);
    EXPECT_EQ(stored.archived, archived);
    EXPECT_EQ(stored.root_dir,
              (archived ? app.root() / "archived" / std::to_string(id) : app.root() / std::to_string(id)).string());
    EXPECT_TRUE(fs::is_directory(stored.root_dir));
    // Nothing else lies beside it: no folder made again at the other place, no file left over.
    const auto names_in = [](const fs::path& folder) {
        std::set<std::string> names;
        if (fs::exists(folder)) {
            for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        }
        names.erase("archived");
        return names;
    };
    const std::set<std::string> only_it{std::to_string(id)};
    EXPECT_EQ(names_in(app.root()), archived ? std::set<std::string>{} : only_it);
    EXPECT_EQ(names_in(app.root() / "archived"), archived ? only_it : std::set<std::string>{});
    const pqxx::result copies = storage::test::run("SELECT stored_path FROM project_files WHERE project_id = $1", id);
    std::vector<std::string> paths = media_paths;
    for (const pqxx::row& row : copies) paths.emplace_back(row[0].c_str());
    for (const std::string& path : paths) {
        EXPECT_TRUE(lies_in(path, stored.root_dir)) << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
    }
    // The list shows the project as it is stored.
    const Json listed = app.call("GET", "/api/projects?include_archived=true").json().at("projects");
    for (const Json& project : listed) {
        if (project.at("id") == id) {
            EXPECT_EQ(project.at("root_dir"), stored.root_dir);
        }
    }
}

// Holds the next upload whose copy is about to go into its project's folder until let go.
class HeldUpload {
public:
    HeldUpload(const ProjectApp& app, std::int64_t id, const std::string& name, const std::string& bytes) {
        knowledge::set_upload_copy_hook_for_tests([this](const std::string&) {
            knowledge::set_upload_copy_hook_for_tests({});
            held_.set_value();
            go_.get_future().wait();
        });
        reply_ = std::async(std::launch::async, [&app, id, name, bytes] { return app.upload(id, name, bytes); });
    }
    ~HeldUpload() {
        knowledge::set_upload_copy_hook_for_tests({});
        if (!let_go_) go_.set_value();
        if (reply_.valid()) reply_.wait();
    }

    bool held() { return held_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready; }
    Reply let_go() {
        let_go_ = true;
        go_.set_value();
        return reply_.get();
    }

private:
    std::promise<void> held_;
    std::promise<void> go_;
    bool let_go_ = false;
    std::future<Reply> reply_;
};

// Each round holds an upload once its bytes are written ahead, archives the project meanwhile
// (and restores it too, or only after the upload is let go): upload, archive, restore, then again
// with the same name. The copy goes into the project's folder where it lies when the upload puts
// it there; the folder is never made again at its old place, and each restore brings it back
// whole.
TEST(UploadsAndProjectMoves, AnUploadHeldWhileTheProjectMovesPutsItsCopyInTheProjectsFolder) {
    const struct {
        std::string name;
        bool restored_while_held;
    } cases[] = {{"notes.txt", false}, {"clip.mp4", false}, {"notes.txt", true}, {"clip.mp4", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.restored_while_held ? ", restored while held" : ", restored after"));
        const ProjectApp app;
        ASSERT_EQ(app.create(), 1);
        ASSERT_EQ(app.upload(1, "before.txt", "before").status, 200);
        for (const std::string round : {"1", "2"}) {
            const std::string bytes = "bytes of round " + round;
            HeldUpload upload(app, 1, c.name, bytes);
            ASSERT_TRUE(upload.held());
            ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
            if (c.restored_while_held) {
                ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
            }
            const Reply reply = upload.let_go();
            ASSERT_EQ(reply.status, 200) << reply.body;
            const Json file = reply.json().at("file");
            std::vector<std::string> media;
            if (file.contains("stored_path")) {
                media.push_back(file.at("stored_path").get<std::string>());
                EXPECT_EQ(read_file(media.back()), bytes);
            }
            expect_whole(app, 1, !c.restored_while_held, media, "let go in round " + round);
            if (!c.restored_while_held) {
                ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
                for (std::string& path : media) path = (app.root() / "1" / "media" / c.name).string();
                expect_whole(app, 1, false, media, "restored in round " + round);
            }
        }
    }
}

// One step after another, an archived project's uploads included: after each step the project
// lies whole in its one folder.
TEST(UploadsAndProjectMoves, UploadsArchivesAndRestoresInTurnKeepTheProjectWhole) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    std::map<std::string, std::string> media;  // name -> the stored_path the upload answered
    const auto upload = [&](const std::string& name, const std::string& bytes) {
        const Reply reply = app.upload(1, name, bytes);
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Json file = reply.json().at("file");
        if (file.contains("stored_path")) media[name] = file.at("stored_path").get<std::string>();
    };
    const auto media_paths = [&](bool archived) {
        std::vector<std::string> paths;
        const fs::path folder = archived ? app.root() / "archived" / "1" : app.root() / "1";
        for (const auto& [name, answered] : media) {
            paths.push_back((folder / "media" / name).string());
        }
        return paths;
    };

    upload("a.txt", "a");
    upload("a.mp3", "a");
    expect_whole(app, 1, false, media_paths(false), "uploaded");
    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    expect_whole(app, 1, true, media_paths(true), "archived");
    upload("b.txt", "b");
    upload("b.mp3", "b");
    EXPECT_EQ(media["b.mp3"], (app.root() / "archived" / "1" / "media" / "b.mp3").string());
    expect_whole(app, 1, true, media_paths(true), "uploaded while archived");
    ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
    expect_whole(app, 1, false, media_paths(false), "restored");
    upload("a.txt", "a again");
    upload("a.mp3", "a again");
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "a.mp3"), "a again");
    expect_whole(app, 1, false, media_paths(false), "uploaded again");
    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    expect_whole(app, 1, true, media_paths(true), "archived again");
    ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
    expect_whole(app, 1, false, media_paths(false), "restored again");
    EXPECT_EQ(read_file(app.root() / "1" / "media" / "b.mp3"), "b");
    EXPECT_EQ(storage::test::run("SELECT count(*) FROM project_files WHERE project_id = 1")[0][0].as<int>(), 2);
}

// An archive detaches the project's conversations before it moves anything: while a message being
// stored holds one of them, the archive waits with the folder still where root_dir names it and
// nothing of the project held, then archives the project whole.
TEST(UploadsAndProjectMoves, AnArchiveWaitsForAHeldConversationBeforeMovingTheFolder) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    ASSERT_EQ(app.upload(1, "a.txt", "a").status, 200);
    const ConversationId chat =
        storage::create_conversation(storage::ensure_local_user_id(), std::string("c"), ProjectId{1});
    storage::DbScope message = storage::db();
    message.exec("SELECT id FROM conversations WHERE id = $1 FOR SHARE", chat);
    std::future<Reply> archive = std::async(std::launch::async, [&app] { return app.call("DELETE", "/api/projects/1"); });
    const bool waiting = irvo::test::eventually(
        [] {
            return storage::test::run("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                      "AND wait_event_type = 'Lock' AND query LIKE 'UPDATE conversations%'")[0][0]
                       .as<std::int64_t>() > 0;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(fs::is_directory(app.root() / "1" / "files"));
    EXPECT_FALSE(fs::exists(app.root() / "archived" / "1"));
    EXPECT_EQ(stored_project(1).root_dir, (app.root() / "1").string());
    message.commit();
    const Reply reply = archive.get();
    EXPECT_EQ(reply.status, 200) << reply.body;
    expect_whole(app, 1, true, {}, "archived");
    EXPECT_TRUE(storage::test::run("SELECT project_id FROM conversations WHERE id = $1", chat)[0][0].is_null());
}

// An archive or restore that fails after the folder moved puts it back: the project stays as it
// was, its folder where root_dir names it, its files' paths and conversations untouched.
TEST(UploadsAndProjectMoves, AMoveThatFailsAfterTheFolderMovedPutsItBack) {
    for (const bool restore : {false, true}) {
        SCOPED_TRACE(restore ? "restore" : "archive");
        const ProjectApp app;
        ASSERT_EQ(app.create(), 1);
        ASSERT_EQ(app.upload(1, "a.txt", "a").status, 200);
        const ConversationId chat =
            storage::create_conversation(storage::ensure_local_user_id(), std::string("c"), ProjectId{1});
        if (restore) {
            ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
        }
        // The project's new state is refused once the folder has moved and its paths are written.
        storage::test::run(
            "CREATE FUNCTION refuse_state() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'state refused'; END $$");
        storage::test::run(
            "CREATE TRIGGER refuse_state BEFORE UPDATE OF archived_at ON projects "
            "FOR EACH ROW EXECUTE FUNCTION refuse_state()");
        const Reply reply = app.call(restore ? "POST" : "DELETE", restore ? "/api/projects/1/unarchive" : "/api/projects/1");
        EXPECT_EQ(reply.status, 500) << reply.body;
        expect_whole(app, 1, restore, {}, "after the failure");
        EXPECT_EQ(storage::test::run("SELECT project_id IS NULL FROM conversations WHERE id = $1", chat)[0][0].as<bool>(),
                  restore);

        storage::test::run("DROP TRIGGER refuse_state ON projects");
        ASSERT_EQ(app.call(restore ? "POST" : "DELETE", restore ? "/api/projects/1/unarchive" : "/api/projects/1").status,
                  200);
        expect_whole(app, 1, !restore, {}, "once it may");
    }
}

}  // namespace
}  // namespace irvo::projects::test
