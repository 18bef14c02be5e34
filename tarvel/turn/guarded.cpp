/*
 * Runs a step whose std::exception failures must not reach the caller: they are logged after the
 * prefix, or dropped silently when the prefix is empty.
 */
#include <exception>
#include <string>

#include "tarvel/turn/turn_internal.h"
#include "common/failure/failure.h"
#include "common/log.h"

namespace irvo::turn {

void guarded(std::string_view failure_prefix, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& failure) {
        if (!failure_prefix.empty()) log_line(std::string(failure_prefix) + error_text(failure));
    }
}

void guarded(const std::function<void()>& step) {
    guarded({}, step);
}

}  // namespace irvo::turn
