#include "tarvel/filetools/filetools.h"
#include "common/http/param.h"
#include "common/http/request.h"

namespace irvo::filetools {

void register_image_routes(Application& app) {
    // Both carry pictures inline (data URLs), as chat turns do.
    app.add_route("POST", "/api/vision/rewrite_prompt", {json_body_param(kApplicationBodyLimit)},
                  [](Request& request) -> Response { return vision_rewrite_prompt(request.body()); });
    app.add_route("POST", "/api/images/generate", {json_body_param(kApplicationBodyLimit)},
                  [](Request& request) -> Response { return images_generate(request.body()); });
}

}  // namespace irvo::filetools
