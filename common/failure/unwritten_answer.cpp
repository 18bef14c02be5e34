/*
 * Asks is_disk_full first, so for a full disk both `what` and `outcome` are left out of the
 * answer.
 */
#include "common/failure/failure.h"
#include "common/http/http_error.h"
#include "common/text/utf8_decode.h"

namespace irvo {

HttpError unwritten_answer(std::string_view what, const std::exception& failure, std::string_view outcome) {
    if (is_disk_full(failure)) {
        return HttpError(507, kDiskFullText);
    }
    std::string detail = std::string(what) + " could not be written: " + decode_utf8_replace(failure.what()) + ".";
    // The separating space is added only here, so an empty outcome leaves the text ending at the
    // period.
    if (!outcome.empty()) {
        detail += " ";
        detail += outcome;
    }
    return HttpError(500, detail);
}

}  // namespace irvo
