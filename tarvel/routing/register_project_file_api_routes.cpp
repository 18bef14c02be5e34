/*
 * Binds three POST routes for project files to their handlers. Each route pairs a body model,
 * which states the types, bounds and defaults of its fields, with a lambda that copies the checked
 * JSON body into a request record and returns the handler's result as the response. The bounds
 * live in the models, so the lambdas test nothing themselves.
 */
#include "tarvel/routing/routing.h"
#include "common/http/http.h"

namespace irvo::routing {
namespace {

// For a text field min bounds the length, so 1 refuses an empty string; for an integer it bounds
// the value. A field without a fallback is required.
Field field(const char* name, FieldType type, std::optional<std::int64_t> min, std::optional<std::int64_t> max = {},
            std::optional<Json> fallback = std::nullopt) {
    Field made;
    made.name = name;
    made.type = type;
    made.min = min;
    made.max = max;
    made.fallback = std::move(fallback);
    return made;
}

Field project_id_field() {
    return field("project_id", FieldType::integer, 1);
}

}  // namespace

void register_project_file_api_routes(Application& app) {
    const BodyModel list_files_in{
        "ProjectListFilesIn",
        {project_id_field(), field("max_files", FieldType::integer, 1, kMaxListedFiles, Json(kDefaultListedFiles))}};
    const BodyModel read_in{"ProjectReadIn",
                            {project_id_field(), field("rel_path", FieldType::text, 1),
                             field("start_line", FieldType::integer, 1), field("end_line", FieldType::integer, 1)}};
    const BodyModel search_in{"ProjectSearchIn",
                              {project_id_field(), field("query", FieldType::text, 1),
                               field("max_hits", FieldType::integer, 1, kMaxSearchHits, Json(kDefaultSearchHits))}};

    app.add_route("POST", "/api/projects/list_files", {model_body_param(list_files_in)},
                  [](Request& request) -> Response {
                      const Json& body = request.body();
                      // The braces fill the record by position, so this order must follow the
                      // struct's members. at() throws on an absent key, so an omitted max_files
                      // relies on the model's fallback.
                      return api_projects_list_files(
                          {body.at("project_id").get<std::int64_t>(), body.at("max_files").get<std::int64_t>()});
                  });
    app.add_route("POST", "/api/projects/read", {model_body_param(read_in)}, [](Request& request) -> Response {
        const Json& body = request.body();
        // start_line and end_line share a type, so swapping them would still compile. Their
        // relative order is left to the handler, as the model bounds each field alone.
        return api_projects_read({body.at("project_id").get<std::int64_t>(), body.at("rel_path").get<std::string>(),
                                  body.at("start_line").get<std::int64_t>(), body.at("end_line").get<std::int64_t>()});
    });
    app.add_route("POST", "/api/projects/search", {model_body_param(search_in)}, [](Request& request) -> Response {
        const Json& body = request.body();
        return api_projects_search({body.at("project_id").get<std::int64_t>(), body.at("query").get<std::string>(),
                                    body.at("max_hits").get<std::int64_t>()});
    });
}

}  // namespace irvo::routing
