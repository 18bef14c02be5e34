/*
 * Connects the project URLs to their handlers. Each route declares the parameters it takes, and
 * its lambda reads them from the request under the same names and passes them to one api_
 * function, whose Json becomes the response. The lambdas capture nothing, so what a handler needs
 * must come from the request.
 */
#include "tarvel/projects/projects.h"
#include "common/http/http.h"

namespace irvo::projects {
namespace {

// The name must match the braces in the route's path and the int_param calls of the lambdas, so a
// change here has to be made in all three places.
Param project_id_param() {
    return path_param("project_id", ParamType::integer);
}
Param file_id_param() {
    return path_param("file_id", ParamType::integer);
}

}  // namespace

void register_project_get_routes(Application& app) {
    // Without the query parameter the default false applies and archived projects are left out.
    app.add_route(
        "GET", "/api/projects", {query_param("include_archived", ParamType::boolean, false)},
        [](Request& request) -> Response { return api_list_projects(request.param("include_archived").get<bool>()); });
    app.add_route("GET", "/api/projects/{project_id}/files", {project_id_param()},
                  [](Request& request) -> Response { return api_list_project_files(request.int_param("project_id")); });
    app.add_route("GET", "/api/projects/{project_id}/files/{file_id}", {project_id_param(), file_id_param()},
                  [](Request& request) -> Response {
                      return api_get_project_file(request.int_param("project_id"), request.int_param("file_id"));
                  });
}

void register_project_change_routes(Application& app) {
    app.add_route("POST", "/api/projects/{project_id}/unarchive", {project_id_param()},
                  [](Request& request) -> Response { return api_unarchive_project(request.int_param("project_id")); });
    // The name is read before the handler is entered, so a bad one answers 400 before a row or
    // folder is made.
    app.add_route("POST", "/api/projects", {json_body_param()}, [](Request& request) -> Response {
        return api_create_project(read_project_name_request(request.body()));
    });
    app.add_route("DELETE", "/api/projects/{project_id}", {project_id_param()},
                  [](Request& request) -> Response { return api_archive_project(request.int_param("project_id")); });
    app.add_route("PATCH", "/api/projects/{project_id}", {project_id_param(), json_body_param()},
                  [](Request& request) -> Response {
                      // Both arguments are evaluated before the call: a bad name answers 400 even
                      // when the project does not exist.
                      return api_rename_project(request.int_param("project_id"),
                                                read_project_name_request(request.body()));
                  });
    app.add_route("POST", "/api/projects/{project_id}/files", {project_id_param(), upload_param("file")},
                  [](Request& request) -> Response {
                      return api_upload_project_file(request.int_param("project_id"), request.upload("file"));
                  });
    app.add_route("DELETE", "/api/projects/{project_id}/files/{file_id}", {project_id_param(), file_id_param()},
                  [](Request& request) -> Response {
                      return api_delete_project_file(request.int_param("project_id"), request.int_param("file_id"));
                  });
}

}  // namespace irvo::projects
