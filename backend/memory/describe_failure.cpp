/*
 * Puts the exception's kind in front of its what() text for logging.
 */
#include "backend/memory/memory_internal.h"
#include "common/failure/failure.h"

namespace irvo::memory {

std::string describe_failure(const std::exception& failure) { return failure_kind(failure) + ": " + failure.what(); }

}  // namespace irvo::memory
