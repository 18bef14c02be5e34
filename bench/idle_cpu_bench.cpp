// The running server's CPU while it is idle, each scenario on a fresh embrix of its own:
//   1. no relay in the cloud: the cloud key is stored, but nothing serves the relay's address, so
//      the relay client backs off between attempts;
//   2. a relay connected: the fake cloud's relay has accepted the key (the keep-alive pings go on
//      at the server's own pace).
// Once the server has settled (its start-up work done, the heap keeper gone quiet), prints its CPU
// time (user and system, summed over its threads) and its threads' wake-ups (context switches)
// over the idle seconds, and the threads that woke, by name.
//
//   idle_cpu_bench [--seconds 60] [--settle 15] [--only 1|2] [--embrix <another build's embrix>]
//
// Starts embrix in a database of its own ("irvo_idle_cpu_bench", dropped at the end);
// bench/idle_cpu_bench.sh starts a throwaway cluster first.

#include <unistd.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "bench/pack_settings.h"
#include "common/files/files.h"
#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::Clock;
const std::string kDatabase = "irvo_idle_cpu_bench";
const std::string kKey = "relay-key";  // the fake relay's token

struct Options {
    int seconds = 60;
    int settle = 15;
    int only = 0;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();
};

// What one thread has used so far: CPU in nanoseconds and context switches.
struct ThreadUse {
    std::string name;
    unsigned long long cpu_ns = 0;
    unsigned long long switches = 0;
};

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every thread of the process, by thread id.
std::map<std::string, ThreadUse> threads_of(pid_t pid) {
    std::map<std::string, ThreadUse> threads;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        ThreadUse use;
        std::istringstream schedstat(read_text(task.path() / "schedstat"));
        schedstat >> use.cpu_ns;
        std::istringstream status(read_text(task.path() / "status"));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Name:")) {
                use.name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.starts_with("voluntary_ctxt_switches:") ||
                       line.starts_with("nonvoluntary_ctxt_switches:")) {
                use.switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
        threads[task.path().filename().string()] = use;
    }
    return threads;
}

bool serves(int port) {
    try {
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        session.setTimeout(Poco::Timespan(5, 0));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/api/pack/meta",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        session.receiveResponse(response);
        return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK;
    } catch (const std::exception&) {
        return false;
    }
}

// Starts embrix on a fresh database holding the cloud key, its cloud at `cloud_url`; returns once
// it serves and `ready` holds, then watches it idle.
void measure(const Options& options, const char* scenario, const std::string& cloud_url,
             const std::function<bool()>& ready) {
    irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + kDatabase + " WITH (FORCE)");
    irvo::bench::run_on_maintenance("CREATE DATABASE " + kDatabase);
    ::setenv("IRVO_DB_NAME", kDatabase.c_str(), 1);
    irvo::core::Settings settings = irvo::bench::pack_settings("general");
    settings.CLOUD_BASE_URL = cloud_url;
    irvo::core::install_settings(settings);
    irvo::bench::quietly([] {
        irvo::storage::init_db();
        irvo::storage::upsert_local_settings(irvo::storage::ensure_local_user_id(), kKey);
    });

    irvo::TempDirectory home;
    const int port = irvo::test::free_port();
    irvo::test::RunningProgram program(options.embrix,
                                       {{"HOME", home.path().string()},
                                        {"IRVO_PORT", std::to_string(port)},
                                        {"IRVO_LOCAL_PACK", "general"},
                                        {"IRVO_CLOUD_BASE_URL", cloud_url},
                                        {"IRVO_DB_NAME", kDatabase}},
                                       home.path() / "embrix.log");
    for (const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60); !(serves(port) && ready());) {
        if (Clock::now() > deadline || program.exit_status())
            throw std::runtime_error(std::string(scenario) + ": embrix did not get ready:\n" + program.log());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::seconds(options.settle));

    const std::map<std::string, ThreadUse> before = threads_of(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
    const std::map<std::string, ThreadUse> after = threads_of(program.pid());

    // Per thread name: CPU and wake-ups over the watch (threads that ended or began meanwhile
    // count with what they used while watched).
    std::map<std::string, ThreadUse> by_name;
    ThreadUse total;
    for (const auto& [tid, use] : after) {
        const auto was = before.find(tid);
        ThreadUse spent{use.name, use.cpu_ns, use.switches};
        if (was != before.end()) {
            spent.cpu_ns -= was->second.cpu_ns;
            spent.switches -= was->second.switches;
        }
        ThreadUse& named = by_name[use.name];
        named.cpu_ns += spent.cpu_ns;
        named.switches += spent.switches;
        total.cpu_ns += spent.cpu_ns;
        total.switches += spent.switches;
    }
    std::printf("%-28s CPU %8.2f ms over %d s   wake-ups %6llu   threads %zu\n", scenario, total.cpu_ns / 1e6,
                options.seconds, total.switches, after.size());
    for (const auto& [name, use] : by_name) {
        if (use.switches > 0) {
            std::printf("    %-24s CPU %8.2f ms   wake-ups %6llu\n", name.c_str(), use.cpu_ns / 1e6, use.switches);
        }
    }
    if (program.log().find("[WS_CLIENT]") == std::string::npos) {
        std::printf("    (the log has no relay line)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!irvo::bench::read_flags(
            argc, argv, {{"--seconds", &options.seconds}, {"--settle", &options.settle}, {"--only", &options.only}},
            {{"--embrix", &options.embrix}})) {
        std::cerr << "usage: idle_cpu_bench [--seconds 60] [--settle 15] [--only 1|2] [--embrix <program>]\n";
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return irvo::bench::run_then_drop("idle_cpu_bench", kDatabase, [&] {
        std::printf("embrix: %s\n", options.embrix.c_str());
        irvo::fakes::FakeCloud cloud;
        if (options.only == 0 || options.only == 1) {
            // An address nothing serves: the relay's attempts fail and it backs off.
            const std::string nowhere = irvo::test::unserved_base_url();
            measure(options, "no relay in the cloud", nowhere, [] { return true; });
        }
        if (options.only == 0 || options.only == 2) {
            const int connections = cloud.relay_connections();
            measure(options, "a relay connected", cloud.base_url(), [&] {
                const std::vector<std::string> received = cloud.relay_received();
                return cloud.relay_connections() > connections && !received.empty();
            });
        }
    });
}
