/*
 * Flattens an exception's message so that it stays on one log line.
 */
#include "tarvel/messaging/shared_internal.h"
#include "common/text/lines.h"

namespace irvo::messaging {

std::string failure_text(const std::exception& failure) {
    return one_line(failure.what());
}

}  // namespace irvo::messaging
