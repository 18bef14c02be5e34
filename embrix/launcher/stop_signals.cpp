#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "common/http/application.h"
#include "embrix/launcher/launcher.h"

namespace irvo::launcher {
namespace {

// SIGTERM always stops the server; SIGINT only when whoever started us did not ask for it to be
// ignored (a shell's background job ignores it).
sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
        sigaddset(&set, SIGINT);
    }
    return set;
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signal_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void stop_on_signal(const Application& app) {
    std::thread([&app] {
        const sigset_t set = stop_signal_set();
        int received = 0;
        while (::sigwait(&set, &received) != 0) {
        }
        try {
            app.run_shutdown();
        } catch (const std::exception&) {
            // stopping anyway
        }
        std::fflush(nullptr);
        // The serving threads never end on their own: leave without running the static
        // destructors under them.
        std::_Exit(received == SIGINT ? kStoppedByInterrupt : 0);
    }).detach();
}

}  // namespace irvo::launcher
