/*
 * Joins failure_kind, namespaces kept, to what(), with no separate form for HttpError.
 */
#include "common/failure/failure.h"

namespace irvo {

std::string describe_failure(const std::exception& failure) {
    return failure_kind(failure) + ": " + failure.what();
}

}  // namespace irvo
