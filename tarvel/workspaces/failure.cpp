/*
 * Builds the answer for an operation that reports its failure instead of throwing.
 */
#include "tarvel/workspaces/workspaces_internal.h"

namespace irvo::workspaces {

Json failure(const std::string& error) {
    return Json{{"ok", false}, {"error", error}};
}

}  // namespace irvo::workspaces
