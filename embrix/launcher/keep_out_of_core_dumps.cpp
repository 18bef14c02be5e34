#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <system_error>

#include "embrix/launcher/launcher.h"

namespace irvo::launcher {

void keep_out_of_core_dumps() {
    // No core file whatever the shell's limit: its soft limit is lowered (the hard one stays, for
    // the programs the server starts).
    rlimit core{};
    if (::getrlimit(RLIMIT_CORE, &core) != 0) {
        throw std::system_error(errno, std::generic_category(), "getrlimit(RLIMIT_CORE)");
    }
    core.rlim_cur = 0;
    if (::setrlimit(RLIMIT_CORE, &core) != 0) {
        throw std::system_error(errno, std::generic_category(), "setrlimit(RLIMIT_CORE)");
    }
    // Not dumpable: no core either through a core-dump handler that ignores the limit, and no
    // other process of the same user reads this one's memory (ptrace, /proc/<pid>/mem). A program
    // the server starts is dumpable again once it runs.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        throw std::system_error(errno, std::generic_category(), "prctl(PR_SET_DUMPABLE)");
    }
}

}  // namespace irvo::launcher
