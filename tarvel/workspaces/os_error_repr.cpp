/*
 * Writes a system error the way Python shows an OSError: class name, number and quoted message. On
 * Linux, ENOENT gives FileNotFoundError(2, 'No such file or directory').
 */
#include <cerrno>
#include <cstring>
#include <system_error>

#include "tarvel/workspaces/workspaces_internal.h"
#include "common/text/py_repr.h"

namespace irvo::workspaces {
namespace {

// Both permission errors share one class, as in Python, and a number without a case here falls
// back to the base class.
std::string_view kind_of(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return "PermissionError";
        case ENOENT:
            return "FileNotFoundError";
        case EISDIR:
            return "IsADirectoryError";
        case ENOTDIR:
            return "NotADirectoryError";
        case EEXIST:
            return "FileExistsError";
        default:
            return "OSError";
    }
}

}  // namespace

std::string os_error_repr(const std::system_error& error) {
    const int number = error.code().value();
    return std::string(kind_of(number)) + "(" + std::to_string(number) + ", " + py_repr_text(std::strerror(number)) +
           ")";
}

}  // namespace irvo::workspaces
