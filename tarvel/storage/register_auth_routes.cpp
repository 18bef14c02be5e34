/*
 * Binds the stored-token endpoint to get_stored_token, which needs nothing from the request.
 */
#include "tarvel/storage/storage.h"
#include "common/http/http.h"

namespace irvo::storage {

void register_auth_routes(Application& app) {
    app.add_route("GET", "/api/auth/stored-token", {}, [](Request&) -> Response { return get_stored_token(); });
}

}  // namespace irvo::storage
