#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo {

std::string describe_failure(const std::exception& failure) { return failure_kind(failure) + ": " + failure.what(); }

}  // namespace irvo
