// Bursts of new clients against an idle server: N clients, their threads started and waiting
// beforehand, each open a connection at the same moment and make one small request. A fresh
// server in a child process takes a first burst, then a second one a moment later (the reference:
// what the server does once it has served a burst), then a third after it rested past its idle
// thread time. Prints each burst's time and requests per second, the server's threads after each,
// and the server's CPU time over the idle seconds that follow.
//
//   http_burst_bench [--clients N, default 256] [--idle-seconds S, default 60]
//                    [--handler-ms M, default 0: how long each request's handler waits, as for a
//                     database's answer] [--ready-threads N] [--idle-thread-seconds S]   (the server's options; its
//                                                                      own defaults otherwise)

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/http/http.h"
#include "common/json/json.h"
#include "bench/serve_in_child.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves one small JSON route in a child process; answers its pid and port.
std::pair<pid_t, int> start_server(const irvo::ServerOptions& options, int handler_ms) {
    return irvo::bench::serve_in_child(
        [handler_ms](irvo::Application& app) {
            app.add_route("GET", "/api/ping", {}, [handler_ms](irvo::Request&) -> irvo::Response {
                std::this_thread::sleep_for(std::chrono::milliseconds(handler_ms));
                return irvo::Json{{"status", "ok"}};
            });
        },
        options);
}

// The process's CPU time (user and system) in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The process's resident size in MiB.
double resident_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return static_cast<double>(std::atoll(line.c_str() + 6)) / 1024.0;
    }
    return -1;
}

std::size_t threads_of(pid_t pid) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(tasks), std::filesystem::directory_iterator()));
}

// One request on a fresh connection, read to its end; true on a 200 answer.
bool ping(int port) {
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        socket.setReceiveTimeout(Poco::Timespan(60, 0));
        const std::string text =
            "GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        socket.sendBytes(text.data(), static_cast<int>(text.size()));
        std::string received;
        char buffer[4096];
        for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) received.append(buffer, got);
        return received.starts_with("HTTP/1.1 200");
    } catch (const std::exception&) {
        return false;
    }
}

// One burst: the clients' threads start first and wait; the time runs from their release to the
// last answer. Answers the milliseconds and the requests answered 200.
std::pair<double, int> burst(int port, int clients) {
    std::latch ready(clients + 1);
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&] {
            ready.arrive_and_wait();
            if (ping(port)) ++answered;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every client thread waits
    const Clock::time_point started = Clock::now();
    ready.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    return {std::chrono::duration<double, std::milli>(Clock::now() - started).count(), answered.load()};
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 256;
    int idle_seconds = 60;
    int handler_ms = 0;
    irvo::ServerOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--clients") clients = std::atoi(argv[i + 1]);
        if (name == "--idle-seconds") idle_seconds = std::atoi(argv[i + 1]);
        if (name == "--handler-ms") handler_ms = std::atoi(argv[i + 1]);
        if (name == "--ready-threads") options.ready_threads = std::atoi(argv[i + 1]);
        if (name == "--idle-thread-seconds") options.idle_thread_time = std::chrono::seconds(std::atoi(argv[i + 1]));
    }
    ::signal(SIGPIPE, SIG_IGN);
    const auto [pid, port] = start_server(options, handler_ms);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the server settles and is idle

    std::printf(
        "bursts of %d new clients, one request each (handler %d ms), against a fresh server (%zu threads, %.1f MiB "
        "resident; %d ready, others end after %lld s idle)\n",
        clients, handler_ms, threads_of(pid), resident_mib(pid), options.ready_threads,
        static_cast<long long>(options.idle_thread_time.count()));
    auto report = [&](const char* name, std::pair<double, int> result) {
        std::printf("  %-28s %8.1f ms  %6.0f req/s  %d/%d answered  server after: %zu threads, %.1f MiB\n", name,
                    result.first, 1000.0 * result.second / result.first, result.second, clients, threads_of(pid),
                    resident_mib(pid));
    };
    const auto first = burst(port, clients);
    report("first burst (fresh server)", first);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto second = burst(port, clients);
    report("second burst (reference)", second);
    std::printf("  first / second time: %.2f\n", first.first / second.first);

    // Past the idle thread time: the threads beyond the ready ones have ended.
    const auto rest = options.idle_thread_time + std::chrono::seconds(5);
    std::this_thread::sleep_for(rest);
    const auto rested = burst(port, clients);
    const std::string rested_name = "burst after " + std::to_string(rest.count()) + " s of rest";
    report(rested_name.c_str(), rested);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu_before = cpu_seconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    const double cpu_after = cpu_seconds(pid);
    std::printf("server CPU over %d idle seconds: %.3f s  (%zu threads, %.1f MiB resident)\n", idle_seconds,
                cpu_after - cpu_before, threads_of(pid), resident_mib(pid));

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return 0;
}
