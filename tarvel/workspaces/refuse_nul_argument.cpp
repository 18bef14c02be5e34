/*
 * Answers HTTP 400 when a text holds a NUL character, since a C string such as a program argument
 * would end there.
 */
#include "tarvel/workspaces/workspaces_internal.h"
#include "common/http/http_error.h"

namespace irvo::workspaces {

void refuse_nul_argument(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) {
        throw HttpError(400, std::string(what) + " must not contain NUL characters");
    }
}

}  // namespace irvo::workspaces
