#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "tests/projects/project_app.h"
#include "tests/support/printed_lines.h"

namespace irvo::projects::test {
namespace {

std::vector<std::int64_t> listed(const ProjectApp& app, const std::string& query = "") {
    const Reply reply = app.call("GET", "/api/projects" + query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::vector<std::int64_t> ids;
    const Json answer = reply.json();
    for (const Json& project : answer.at("projects")) {
        ids.push_back(project.at("id").get<std::int64_t>());
    }
    return ids;
}

std::string stored_root_dir(std::int64_t id) {
    storage::DbScope scope = storage::db();
    return scope.exec("SELECT root_dir FROM projects WHERE id = $1", id)[0][0].c_str();
}

// A change to the projects folder that `call` makes is refused: 500 with the cause and what
// became of the project, and the log's line with the same cause.
void refused(const std::function<Reply()>& call, const std::string& cause, const std::string& outcome) {
    Reply reply;
    const std::vector<std::string> lines = irvo::test::printed_lines([&] { reply = call(); });
    EXPECT_EQ(reply.status, 500) << reply.body;
    const std::string detail = reply.json().at("detail");
    EXPECT_TRUE(detail.starts_with("The projects folder could not be written: ")) << detail;
    EXPECT_NE(detail.find(cause + ". " + outcome), std::string::npos) << detail;
    const std::string logged = "[PROJECTS] The projects folder could not be written: ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(logged) && line.ends_with(cause); }),
              1)
        << ::testing::PrintToString(lines);
}

TEST(ProjectRoutes, CreateListRenameArchiveAndRestore) {
    const ProjectApp app;
    EXPECT_EQ(app.call("GET", "/api/projects").body, R"({"ok":true,"projects":[]})");

    Reply created;
    const auto lines = irvo::test::printed_lines([&] {
        created = app.call("POST", "/api/projects", Json{{"name", "  Alpha \n"}});
    });
    ASSERT_EQ(created.status, 200) << created.body;
    const Json project = created.json().at("project");
    const std::int64_t first = project.at("id").get<std::int64_t>();
    EXPECT_EQ(keys_of(project), (std::vector<std::string>{"id", "name", "root_dir"}));
    EXPECT_EQ(project.at("name"), "Alpha");
    EXPECT_EQ(project.at("root_dir"), (app.root() / std::to_string(first)).string());
    EXPECT_EQ(entries_under(app.root()), (std::set<std::string>{"1", "1/files", "1/generated", "1/index"}));
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("[CREATE PROJECT] library = /")) << lines[0];
    EXPECT_EQ(lines[1], "[CREATE PROJECT] PROJECTS_ROOT = " + app.root().string());

    const std::int64_t second = app.create("Alpha");  // names need not be unique
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{second, first}));
    const Json item = app.call("GET", "/api/projects").json().at("projects").at(0);
    EXPECT_EQ(keys_of(item), (std::vector<std::string>{"id", "name", "root_dir", "created_at", "updated_at"}));
    EXPECT_TRUE(std::regex_match(item.at("created_at").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
    storage::test::run("UPDATE projects SET updated_at = '2025-01-01 10:00:00'");
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{second, first}));  // a tie: higher id first

    // Renaming, also to the same name, moves the project to the front.
    const Reply renamed = app.call("PATCH", "/api/projects/" + std::to_string(first), Json{{"name", " Alpha "}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(keys_of(renamed.json().at("project")),
              (std::vector<std::string>{"id", "name", "root_dir", "created_at", "updated_at"}));
    EXPECT_EQ(renamed.json().at("project").at("name"), "Alpha");
    EXPECT_NE(renamed.json().at("project").at("updated_at"), "2025-01-01T10:00:00");
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{first, second}));

    // Archiving detaches the conversations and moves the folder; restoring brings the folder back.
    const UserId user = storage::ensure_local_user_id();
    const ConversationId chat = storage::create_conversation(user, std::string("c"), ProjectId{first});
    EXPECT_EQ(app.call("DELETE", "/api/projects/" + std::to_string(first)).body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(app.root() / "1"));
    EXPECT_TRUE(fs::is_directory(app.root() / "archived" / "1" / "files"));
    EXPECT_EQ(stored_root_dir(first), (app.root() / "archived" / "1").string());
    EXPECT_TRUE(storage::test::run("SELECT project_id FROM conversations WHERE id = $1", chat)[0][0].is_null());
    EXPECT_EQ(listed(app), std::vector<std::int64_t>{second});
    EXPECT_EQ(listed(app, "?include_archived=true"), (std::vector<std::int64_t>{first, second}));
    EXPECT_FALSE(
        app.call("GET", "/api/projects?include_archived=true").json().at("projects").at(0).contains("archived_at"));

    const std::string path = "/api/projects/" + std::to_string(first);
    EXPECT_EQ(app.call("DELETE", path).body, R"({"detail":"Project not found"})");
    EXPECT_EQ(app.call("PATCH", path, Json{{"name", "x"}}).body, R"({"detail":"Project not found"})");
    EXPECT_EQ(app.call("POST", "/api/projects/" + std::to_string(second) + "/unarchive").body,
              R"({"detail":"Archived project not found"})");

    EXPECT_EQ(app.call("POST", path + "/unarchive").body, R"({"ok":true})");
    EXPECT_TRUE(fs::is_directory(app.root() / "1" / "files"));
    EXPECT_FALSE(fs::exists(app.root() / "archived" / "1"));
    EXPECT_EQ(stored_root_dir(first), (app.root() / "1").string());
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{first, second}));
    EXPECT_TRUE(storage::test::run("SELECT project_id FROM conversations WHERE id = $1", chat)[0][0].is_null());

    for (const std::string id : {"999", "99999999999"}) {
        EXPECT_EQ(app.call("PATCH", "/api/projects/" + id, Json{{"name", "x"}}).status, 404) << id;
        EXPECT_EQ(app.call("DELETE", "/api/projects/" + id).status, 404) << id;
        EXPECT_EQ(app.call("POST", "/api/projects/" + id + "/unarchive").status, 404) << id;
    }
    EXPECT_EQ(app.call("GET", "/api/projects?include_archived=perhaps").status, 422);
    EXPECT_EQ(app.call("DELETE", "/api/projects/abc").status, 422);
}

TEST(ProjectRoutes, NamesMustBeTextOfOneTo255Characters) {
    const ProjectApp app;
    const std::int64_t id = app.create("keep");
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json::object(), "Project name required"},
        {{{"name", nullptr}}, "Project name required"},
        {{{"name", ""}}, "Project name required"},
        {{{"name", " \t\n "}}, "Project name required"},
        {{{"name", false}}, "Project name required"},
        {{{"name", 0}}, "Project name required"},
        {{{"name", Json::array()}}, "Project name required"},
        {{{"name", 5}}, "name must be a string"},
        {{{"name", Json::array({"a"})}}, "name must be a string"},
        {{{"name", std::string("a\0b", 3)}}, "name must not contain NUL characters"},
        {{{"name", std::string(256, 'n')}}, "Project name must be at most 255 characters"},
    };
    for (const auto& [body, detail] : refused) {
        for (const auto& [method, path] : {std::pair{"POST", "/api/projects"}, {"PATCH", "/api/projects/1"}}) {
            const Reply reply = app.call(method, path, body);
            EXPECT_EQ(reply.status, 400) << method << " " << body.dump();
            EXPECT_EQ(reply.json().at("detail"), detail) << method << " " << body.dump();
        }
    }
    EXPECT_EQ(app.call("POST", "/api/projects", Json::array({"x"})).status, 422);
    EXPECT_EQ(listed(app), std::vector<std::int64_t>{id});
    EXPECT_EQ(app.call("GET", "/api/projects").json().at("projects").at(0).at("name"), "keep");

    const std::string longest(255, 'n');
    EXPECT_EQ(app.call("PATCH", "/api/projects/1", Json{{"name", longest}}).json().at("project").at("name"), longest);
}

TEST(ProjectRoutes, ArchiveAndRestoreNeverReplaceAFolder) {
    const ProjectApp app;
    // A folder already there is kept, with its content.
    write_file(app.root() / "1" / "files" / "keep.txt", "kept");
    ASSERT_EQ(app.create(), 1);
    EXPECT_EQ(read_file(app.root() / "1" / "files" / "keep.txt"), "kept");

    // archived/1 is taken: the folder goes to archived/1_<UTC stamp>.
    write_file(app.root() / "archived" / "1" / "other.txt", "other");
    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    EXPECT_EQ(read_file(app.root() / "archived" / "1" / "other.txt"), "other");
    const std::string stamped = stored_root_dir(1);
    EXPECT_TRUE(
        std::regex_match(stamped, std::regex(std::regex_replace((app.root() / "archived").string(),
                                                                std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                             R"(/1_\d{14})")))
        << stamped;
    EXPECT_EQ(read_file(fs::path(stamped) / "files" / "keep.txt"), "kept");

    // Restoring brings back only the project's own folder: the stamped folder stays where it is,
    // and the other folder at archived/1 is not taken for it.
    ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
    EXPECT_EQ(stored_root_dir(1), stamped);
    EXPECT_TRUE(fs::exists(fs::path(stamped) / "files" / "keep.txt"));
    EXPECT_EQ(entries_under(app.root() / "archived" / "1"), std::set<std::string>{"other.txt"});
    EXPECT_FALSE(fs::exists(app.root() / "1"));
    EXPECT_EQ(listed(app), std::vector<std::int64_t>{1});

    // A folder at the project's place while it is archived (made by hand, or by a writer that does
    // not follow root_dir) blocks the way back: the project is active again, its folder stays
    // under archived/ and root_dir keeps naming it.
    ASSERT_EQ(app.create(), 2);
    ASSERT_EQ(app.call("DELETE", "/api/projects/2").status, 200);
    write_file(app.root() / "2" / "media" / "clip.mp4", "new");
    ASSERT_EQ(app.call("POST", "/api/projects/2/unarchive").status, 200);
    EXPECT_EQ(entries_under(app.root() / "2"), (std::set<std::string>{"media", "media/clip.mp4"}));
    EXPECT_TRUE(fs::is_directory(app.root() / "archived" / "2" / "files"));
    EXPECT_EQ(stored_root_dir(2), (app.root() / "archived" / "2").string());
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{2, 1}));

    // Without a folder the project is still archived, and root_dir stays.
    ASSERT_EQ(app.create(), 3);
    fs::remove_all(app.root() / "3");
    ASSERT_EQ(app.call("DELETE", "/api/projects/3").status, 200);
    EXPECT_EQ(stored_root_dir(3), (app.root() / "3").string());
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{2, 1}));
}

// An archive moves the folder root_dir names, wherever below the projects root it lies, with its
// files' paths; a folder at the project's usual place that root_dir does not name stays, blocks
// the way back, and is never taken for the project's folder.
TEST(ProjectRoutes, ArchiveMovesTheFolderRootDirNames) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    ASSERT_EQ(app.upload(1, "a.txt", "a").status, 200);
    fs::create_directories(app.root() / "elsewhere");
    fs::rename(app.root() / "1", app.root() / "elsewhere" / "1");
    const std::string old_prefix = (app.root() / "1").string(), new_prefix = (app.root() / "elsewhere" / "1").string();
    storage::test::run("UPDATE projects SET root_dir = $1 WHERE id = 1", new_prefix);
    storage::test::run("UPDATE project_files SET stored_path = $1 || substr(stored_path, length($2) + 1)", new_prefix,
                       old_prefix);
    write_file(app.root() / "1" / "stray.txt", "stray");

    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    EXPECT_EQ(stored_root_dir(1), (app.root() / "archived" / "1").string());
    EXPECT_FALSE(fs::exists(app.root() / "elsewhere" / "1"));
    EXPECT_EQ(entries_under(app.root() / "1"), std::set<std::string>{"stray.txt"});
    const std::string stored_path = storage::test::run("SELECT stored_path FROM project_files")[0][0].c_str();
    EXPECT_TRUE(stored_path.starts_with((app.root() / "archived" / "1").string() + "/")) << stored_path;
    EXPECT_EQ(read_file(stored_path), "a");

    // Restored while the stray blocks its place, then archived again: the project's own folder
    // moves, with its file, and the stray stays where it is.
    ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
    EXPECT_EQ(stored_root_dir(1), (app.root() / "archived" / "1").string());
    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    const std::string stamped = stored_root_dir(1);
    EXPECT_TRUE(stamped.starts_with((app.root() / "archived" / "1_").string())) << stamped;
    EXPECT_FALSE(fs::exists(app.root() / "archived" / "1"));
    EXPECT_EQ(entries_under(app.root() / "1"), std::set<std::string>{"stray.txt"});
    const std::string moved_path = storage::test::run("SELECT stored_path FROM project_files")[0][0].c_str();
    EXPECT_TRUE(moved_path.starts_with(stamped + "/")) << moved_path;
    EXPECT_EQ(read_file(moved_path), "a");
}

// A root_dir stored under another projects root (the data folder moved) names no folder here: an
// archived project's folder is then the one its archive made, and its restore brings it back.
TEST(ProjectRoutes, ARestoreOfAProjectWhoseRootDirLiesElsewhereBringsBackItsArchive) {
    const ProjectApp app;
    ASSERT_EQ(app.create(), 1);
    write_file(app.root() / "1" / "files" / "keep.txt", "kept");
    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    storage::test::run("UPDATE projects SET root_dir = '/elsewhere/projects/archived/1' WHERE id = 1");

    ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
    EXPECT_EQ(stored_root_dir(1), (app.root() / "1").string());
    EXPECT_EQ(read_file(app.root() / "1" / "files" / "keep.txt"), "kept");
    EXPECT_FALSE(fs::exists(app.root() / "archived" / "1"));
}

TEST(ProjectRoutes, EachPackKeepsItsProjectsInAFolderOfItsOwn) {
    const ProjectApp app("legal");
    write_file(app.root() / "1" / "files" / "general.txt", "a general-pack project");
    ASSERT_EQ(app.create(), 1);
    EXPECT_EQ(stored_root_dir(1), (app.root() / "legal" / "1").string());
    EXPECT_TRUE(fs::is_directory(app.root() / "legal" / "1" / "index"));
    EXPECT_EQ(_project_root_dir(1), app.root() / "legal" / "1" / "files");

    ASSERT_EQ(app.call("DELETE", "/api/projects/1").status, 200);
    EXPECT_TRUE(fs::is_directory(app.root() / "legal" / "archived" / "1" / "files"));
    EXPECT_FALSE(fs::exists(app.root() / "archived"));
    EXPECT_EQ(entries_under(app.root() / "1"), (std::set<std::string>{"files", "files/general.txt"}));
    ASSERT_EQ(app.call("POST", "/api/projects/1/unarchive").status, 200);
    EXPECT_TRUE(fs::is_directory(app.root() / "legal" / "1" / "files"));
}

TEST(ProjectRoutes, FoldersAreMadeAndMovedWithoutFollowingLinks) {
    const ProjectApp app;
    fs::create_directories(app.outside());
    fs::create_directory_symlink(app.outside(), app.root() / "1");
    EXPECT_EQ(app.call("POST", "/api/projects", Json{{"name", "p"}}).status, 500);
    EXPECT_TRUE(fs::is_empty(app.outside()));

    fs::remove(app.root() / "1");
    ASSERT_EQ(app.create(), 2);
    const ConversationId chat =
        storage::create_conversation(storage::ensure_local_user_id(), std::string("c"), ProjectId{2});
    fs::create_directory_symlink(app.outside(), app.root() / "archived");
    EXPECT_EQ(app.call("DELETE", "/api/projects/2").status, 500);
    EXPECT_TRUE(fs::is_empty(app.outside()));
    EXPECT_TRUE(fs::is_directory(app.root() / "2" / "files"));
    // The project stays active with its conversations; the failed create kept no project.
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(storage::test::run("SELECT project_id FROM conversations WHERE id = $1", chat)[0][0].as<std::int64_t>(),
              2);
}

// A projects folder that cannot be written (here: a file, or a link, where a folder must be, which
// stops the server as a read-only folder would, whoever it runs as): a new project, an archive, a
// restore and an upload answer 500 with the cause and what became of the project, and change
// nothing.
TEST(ProjectRoutes, AFolderThatCannotBeWrittenIsAnsweredWithItsCause) {
    const ProjectApp app;
    const std::int64_t project = app.create();
    const std::string path = "/api/projects/" + std::to_string(project);

    write_file(app.root() / std::to_string(project + 1), "in the way");
    refused([&] { return app.call("POST", "/api/projects", Json{{"name", "q"}}); }, "Not a directory",
            "No project was created.");
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{project}));

    write_file(app.root() / std::to_string(project) / "media", "in the way");
    refused([&] { return app.upload(project, "clip.mp4", "not really a video"); }, "Not a directory",
            "Nothing was stored.");
    EXPECT_EQ(app.call("GET", path + "/files").json().at("files"), Json::array());

    write_file(app.root() / "archived", "in the way");
    refused([&] { return app.call("DELETE", path); }, "Not a directory", "The project stays active.");
    EXPECT_EQ(listed(app), (std::vector<std::int64_t>{project}));
    EXPECT_TRUE(fs::is_directory(app.root() / std::to_string(project) / "files"));

    fs::remove(app.root() / "archived");
    ASSERT_EQ(app.call("DELETE", path).status, 200);
    fs::rename(app.root() / "archived", app.root() / "kept");
    fs::create_directory_symlink(app.root() / "kept", app.root() / "archived");
    refused([&] { return app.call("POST", path + "/unarchive"); }, "Too many levels of symbolic links",
            "The project stays archived.");
    EXPECT_EQ(listed(app), std::vector<std::int64_t>{});
    EXPECT_TRUE(fs::is_directory(app.root() / "kept" / std::to_string(project) / "files"));
}

// A restore that cannot look at the archived folder (its parent a file, a link that loops, no
// right to search the archive) keeps the project archived and answers with the cause: nothing of
// the project changes, and once the archive can be looked at again the restore brings the folder
// back. Only an archived folder that is not there leaves nothing to move: the project is then
// active again with root_dir still naming it.
TEST(ProjectRoutes, ARestoreThatCannotLookAtTheArchivedFolderKeepsTheProjectArchived) {
    const ProjectApp app;
    const fs::path archive = app.root() / "archived";
    const fs::path aside = app.root() / "aside";
    const auto row_of = [](std::int64_t id) {
        return storage::test::run("SELECT archived_at::text, updated_at::text, root_dir FROM projects WHERE id = $1",
                                  id)[0];
    };
    const struct {
        std::string name;
        std::function<void()> block;
        std::function<void()> unblock;
        std::string cause;
        bool needs_permissions;
    } looks[] = {
        {"the archive replaced by a file",
         [&] {
             fs::rename(archive, aside);
             write_file(archive, "in the way");
         },
         [&] {
             fs::remove(archive);
             fs::rename(aside, archive);
         },
         "Not a directory", false},
        {"the archive a link to itself",
         [&] {
             fs::rename(archive, aside);
             fs::create_symlink("archived", archive);
         },
         [&] {
             fs::remove(archive);
             fs::rename(aside, archive);
         },
         "Too many levels of symbolic links", false},
        {"no right to search the archive", [&] { fs::permissions(archive, fs::perms::none); },
         [&] { fs::permissions(archive, fs::perms::owner_all); }, "Permission denied", true},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        // Permissions do not hold for the superuser, who may search any folder.
        if (look.needs_permissions && ::geteuid() == 0) continue;
        const std::int64_t project = app.create();
        const std::string path = "/api/projects/" + std::to_string(project);
        const fs::path archived = archive / std::to_string(project);
        ASSERT_EQ(app.call("DELETE", path).status, 200);
        const auto before = row_of(project);
        look.block();
        refused([&] { return app.call("POST", path + "/unarchive"); },
                "cannot look at " + archived.string() + ": " + look.cause, "The project stays archived.");
        look.unblock();
        const auto after = row_of(project);
        for (int column = 0; column < 3; ++column)
            EXPECT_EQ(after[column].c_str(), std::string(before[column].c_str()));
        EXPECT_FALSE(after[0].is_null());
        EXPECT_TRUE(fs::is_directory(archived / "files"));

        ASSERT_EQ(app.call("POST", path + "/unarchive").status, 200);
        EXPECT_TRUE(fs::is_directory(app.root() / std::to_string(project) / "files"));
        EXPECT_EQ(stored_root_dir(project), (app.root() / std::to_string(project)).string());
    }

    // The archived folder gone: nothing to move, the project is active, root_dir stays.
    const std::int64_t project = app.create();
    const std::string path = "/api/projects/" + std::to_string(project);
    ASSERT_EQ(app.call("DELETE", path).status, 200);
    fs::remove_all(archive / std::to_string(project));
    ASSERT_EQ(app.call("POST", path + "/unarchive").status, 200);
    EXPECT_EQ(stored_root_dir(project), (archive / std::to_string(project)).string());
    EXPECT_TRUE(row_of(project)[0].is_null());
    EXPECT_EQ(app.call("POST", path + "/unarchive").body, R"({"detail":"Archived project not found"})");
}

}  // namespace
}  // namespace irvo::projects::test
