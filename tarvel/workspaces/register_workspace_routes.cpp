/*
 * Binds the workspace URLs to the functions that do the work. Two local helpers cover the POST
 * routes that name a workspace: one passes on the id and the JSON body, the other the id alone.
 * The change event, list and create routes take other inputs and are added directly.
 */
#include "tarvel/workspaces/workspaces.h"
#include "common/http/http.h"

namespace irvo::workspaces {

void register_workspace_routes(Application& app) {
    const Param id = path_param("workspace_id", ParamType::integer);
    // The helper borrows app and id by reference, which is fine while this function runs. The
    // handler it registers is called later, so it copies only the function pointer.
    const auto with_body = [&](const char* path, Json (*operation)(std::int64_t, const Json&),
                               std::uint64_t max_bytes = kJsonBodyLimitBytes) {
        app.add_route("POST", path, {id, json_body_param(max_bytes)}, [operation](Request& request) -> Response {
            return operation(request.int_param("workspace_id"), request.body());
        });
    };
    const auto without_body = [&](const char* path, Json (*operation)(std::int64_t)) {
        app.add_route("POST", path, {id}, [operation](Request& request) -> Response {
            return operation(request.int_param("workspace_id"));
        });
    };

    // Added by hand because its operation also needs the text of the Authorization header, which
    // neither helper passes on.
    app.add_route("GET", "/api/code/workspaces/{workspace_id}/change_events", {id, header_param("Authorization", "")},
                  [](Request& request) -> Response {
                      return api_list_workspace_change_events(request.int_param("workspace_id"),
                                                              request.text_param("Authorization"));
                  });
    app.add_route("GET", "/api/code/workspaces", {}, [](Request&) -> Response { return list_code_workspaces(); });
    app.add_route("POST", "/api/code/workspaces", {json_body_param()},
                  [](Request& request) -> Response { return create_code_workspace(request.body()); });
    without_body("/api/code/workspaces/{workspace_id}/archive", archive_code_workspace);
    with_body("/api/code/workspaces/{workspace_id}/rename", rename_code_workspace);
    without_body("/api/code/workspaces/{workspace_id}/unarchive", unarchive_code_workspace);
    with_body("/api/code/workspaces/{workspace_id}/find_files", find_code_workspace_files);
    with_body("/api/code/workspaces/{workspace_id}/search", search_code_workspace);
    with_body("/api/code/workspaces/{workspace_id}/read", read_code_workspace_file);
    // A write carries the file's content in its body, so it has its own size limit in place of the
    // default kJsonBodyLimitBytes.
    with_body("/api/code/workspaces/{workspace_id}/write", write_code_workspace_file, kWriteBodyLimitBytes);
    without_body("/api/code/workspaces/{workspace_id}/index", index_code_workspace);
}

}  // namespace irvo::workspaces
