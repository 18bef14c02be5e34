/*
 * Creates a project's row and its folders under one database scope. The row goes in first, with an
 * empty root_dir, because the folder's place is worked out from the id the database gives. The
 * folders are made next, then root_dir is filled in and the scope committed.
 */
#include "tarvel/core/core.h"
#include "tarvel/projects/project_place.h"
#include "tarvel/projects/project_store.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/log.h"

namespace irvo::projects {

Json api_create_project(const ProjectNameRequest& body) {
    const UserId user_id = storage::ensure_local_user_id();
    const std::string& name = body.name;
    log_line("[CREATE PROJECT] library = " + core::library_folder().string());
    log_line("[CREATE PROJECT] PROJECTS_ROOT = " + core::settings().PROJECTS_ROOT.string());

    // The project is committed with its folders made and named: one whose folders cannot be made
    // is not kept.
    storage::DbScope scope = storage::db();
    // A one-row INSERT with RETURNING gives exactly one row, so [0][0] is there.
    const std::int64_t project_id = scope
                                        .exec("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, $2, '') "
                                              "RETURNING id",
                                              user_id, name)[0][0]
                                        .as<std::int64_t>();
    const ProjectPlace place = project_place(project_id);
    writing_projects_folder("No project was created.", [&] {
        for (const char* sub : {"files", "generated", "index"}) {
            make_folders_nofollow(place.projects_root, place.parent / place.name / sub);
        }
    });
    const std::string root_dir = place.folder().string();
    scope.exec("UPDATE projects SET root_dir = $1 WHERE id = $2 AND user_id = $3", root_dir, project_id, user_id);
    // Must stay after the folders and the UPDATE: committed sooner, a failure would leave a
    // project with an empty root_dir.
    scope.commit();
    return {{"ok", true}, {"project", {{"id", project_id}, {"name", name}, {"root_dir", root_dir}}}};
}

}  // namespace irvo::projects
