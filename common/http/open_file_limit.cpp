/*
 * Raises the process's soft RLIMIT_NOFILE to the smaller of its hard limit and 65536, and reports
 * the result as a long.
 */
#include "common/http/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <limits>

namespace irvo {
namespace {

constexpr rlim_t kWantedOpenFiles = 65536;

}  // namespace

long raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    const rlim_t wanted = std::min(limit.rlim_max, kWantedOpenFiles);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        limit.rlim_cur = wanted;
        // After a refusal the limit is read again, since rlim_cur already holds the wanted number
        // and not the one in force.
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            ::getrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<long>::max())) {
        return std::numeric_limits<long>::max();
    }
    return static_cast<long>(limit.rlim_cur);
}

}  // namespace irvo
