#pragma once

#include <filesystem>
#include <string>

namespace irvo {
class Application;
}

namespace irvo::launcher {

// The PEM bundle of trusted root certificates the program ships with (absolute path).
std::string certificate_bundle();

// Keeps the process's memory, which holds the cloud key, out of core dumps and away from other
// processes of the same user: no core file (RLIMIT_CORE's soft limit 0) and not dumpable
// (PR_SET_DUMPABLE 0, which also refuses ptrace and /proc/<pid>/mem to them; the process still
// reads its own /proc/self). Throws std::system_error when the system refuses. Call first.
void keep_out_of_core_dumps();

// Prepares the process environment, in this order: points SSL_CERT_FILE and REQUESTS_CA_BUNDLE
// at the certificate bundle (replacing what was there), and defaults IRVO_LOCAL_PACK to "general"
// when unset or empty. The verifying TLS context that trusts the bundle is made by the first
// HTTPS request, not here (see common/http_client), and is then the default for HTTPS clients.
void prepare_environment();

// The folder that holds the running program (symbolic links resolved).
std::filesystem::path base_folder();

// IRVO_PORT as a decimal whole number from 0 to 65535, 8001 when unset. Throws
// std::invalid_argument naming IRVO_PORT otherwise.
int serving_port();

// The exit status after a stop asked for with SIGINT (Ctrl-C), as shells report an interrupt.
inline constexpr int kStoppedByInterrupt = 130;

// Blocks SIGTERM and SIGINT (unless SIGINT is ignored) in the calling thread and so in every
// thread it starts afterwards; child processes start with no signal blocked. Call before the
// back end starts its threads.
void block_stop_signals();

// Starts the thread that waits for a blocked stop signal, then runs the application's shutdown
// steps and ends the process: status 0 after SIGTERM, kStoppedByInterrupt after SIGINT.
void stop_on_signal(const Application& app);

// Runs the application's start-up steps, then serves it on 127.0.0.1 until the process ends.
// Returns the process exit status when it cannot serve.
int serve(const Application& app, int port);

}  // namespace irvo::launcher
