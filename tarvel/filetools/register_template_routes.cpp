/*
 * Registers the POST route that fills a template, with a model of its JSON body attached to the
 * route; the handler passes the body straight on.
 */
#include "tarvel/filetools/filetools.h"
#include "common/http/param.h"
#include "common/http/request.h"

namespace irvo::filetools {

void register_template_routes(Application& app) {
    BodyModel fill_template_request{"FillTemplateRequest", {Field{}, Field{}, Field{}}};
    fill_template_request.fields[0].name = "template_name";
    fill_template_request.fields[0].type = FieldType::text;
    fill_template_request.fields[1].name = "output_basename";
    fill_template_request.fields[1].type = FieldType::text;
    // The one field given a fallback and marked nullable: a body may leave it out or send null.
    fill_template_request.fields[1].fallback = Json(nullptr);
    fill_template_request.fields[1].nullable = true;
    fill_template_request.fields[2].name = "replacements";
    fill_template_request.fields[2].type = FieldType::object;
    app.add_route("POST", "/api/templates/fill_test", {model_body_param(fill_template_request)},
                  [](Request& request) -> Response { return fill_template_test(request.body()); });
}

}  // namespace irvo::filetools
