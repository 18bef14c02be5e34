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

    std::int64_t project_id = 0;
    {
        storage::DbScope scope = storage::db();
        project_id = scope
                         .exec("INSERT INTO projects (user_id, name, root_dir) VALUES ($1, $2, '') RETURNING id",
                               user_id, name)[0][0]
                         .as<std::int64_t>();
        scope.commit();
    }

    const ProjectPlace place = project_place(project_id);
    for (const char* sub : {"files", "generated", "index"}) {
        make_folders_nofollow(place.projects_root, place.parent / place.name / sub);
    }
    const std::string root_dir = place.folder().string();
    store_project_root_dir(user_id, ProjectId{project_id}, root_dir);
    return {{"ok", true}, {"project", {{"id", project_id}, {"name", name}, {"root_dir", root_dir}}}};
}

}  // namespace irvo::projects
