/*
 * Answers HTTP 404 unless the active pack's id is "code", as if the route did not exist.
 */
#include "tarvel/core/core.h"
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {

void require_code_pack() {
    if (core::settings().ACTIVE_PACK.id != "code") throw HttpError(404, "Not found");
}

}  // namespace irvo::workspaces
