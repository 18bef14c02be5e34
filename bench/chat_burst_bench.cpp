// A burst of concurrent chat turns: N clients post "/api/chat/stream" at once to the back end's
// own HTTP server in this process, against a fake cloud on loopback whose chat calls answer after
// a delay. Prints how many turns ran and how many were refused, the time to each refusal and to
// the end of each turn that ran (p50 and max), the server's peak threads, and the resident memory
// of the process before the burst, at its end, and once the burst's threads have ended (the
// server trims its heap then), beside a malloc_trim(0) made by hand afterwards as the reference.
//
//   chat_burst_bench [--clients N] [--delay-ms D]   (run through bench/chat_burst_bench.sh, which
//                                                     starts a throwaway database and exports IRVO_DB_*)

#include <malloc.h>
#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "common/heap/heap.h"
#include "common/http/http.h"
#include "common/json/json.h"
#include "tarvel/chat/chat.h"
#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "bench/chat_bench_back_end.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/fakes/turn_script.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using irvo::Json;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

struct Outcome {
    int status = 0;
    double end_ms = 0;  // to the end of the answer or refusal
};

// One turn on a fresh connection, read to its end (the client waits at most five minutes).
Outcome post_turn(int port, const std::string& body) {
    const Clock::time_point started = Clock::now();
    Outcome outcome;
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
        socket.setReceiveTimeout(Poco::Timespan(300, 0));
        const std::string text = "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                 "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        socket.sendBytes(text.data(), static_cast<int>(text.size()));
        std::string received;
        char buffer[16384];
        for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) received.append(buffer, got);
        if (received.size() > 12) outcome.status = std::atoi(received.substr(9, 3).c_str());
    } catch (const std::exception&) {
        outcome.status = -1;  // the client's time-out, or the connection failed
    }
    outcome.end_ms = ms(Clock::now() - started);
    return outcome;
}

void print_spread(std::FILE* out, const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::fprintf(out, "  %-34s none\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    std::fprintf(out, "  %-34s %4zu   p50 %9.1f ms   max %9.1f ms\n", what, values.size(), values[values.size() / 2],
                 values.back());
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 200;
    int delay_ms = 3000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--clients") clients = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--delay-ms") delay_ms = std::max(0, std::atoi(argv[i + 1]));
    }
    if (!irvo::bench::ChatBenchBackEnd::database_given("chat_burst_bench")) return 1;

    irvo::bench::ChatBenchBackEnd back_end;
    std::FILE* const out = back_end.out;
    back_end.cloud.on_request("POST", "/api/local/chat",
                              irvo::fakes::turn_script([delay_ms](const irvo::fakes::RecordedRequest&) {
                                  irvo::fakes::FakeReply reply = irvo::fakes::chat_reply("The sea is calm today.");
                                  reply.delay = std::chrono::milliseconds(delay_ms);
                                  return reply;
                              }));
    const irvo::UserId user = back_end.user;
    irvo::Application& app = back_end.app;
    irvo::ServerOptions options;
    options.idle_thread_time = std::chrono::seconds(2);  // the burst's threads end soon after it
    irvo::HttpServer server(app, "127.0.0.1", 0, options);
    server.start();
    const int port = server.port();

    std::vector<std::string> bodies;
    for (int i = 0; i < clients; ++i) {
        const std::int64_t conversation = irvo::storage::create_conversation(user, std::string("New chat")).value();
        bodies.push_back(
            irvo::dumps_compact(Json{{"message", "Tell me about the sea"}, {"conversation_id", conversation}}));
    }
    post_turn(port, bodies.front());  // warm up
    std::this_thread::sleep_for(std::chrono::seconds(3));
    irvo::release_free_heap();
    const std::size_t before = irvo::resident_bytes();
    const std::size_t threads_before = thread_count();

    std::mutex mutex;
    std::vector<Outcome> outcomes;  // guarded by mutex
    std::atomic<bool> burst_over{false};
    std::size_t peak_threads = 0;
    std::size_t peak_resident = 0;
    std::thread watcher([&] {
        while (!burst_over) {
            peak_threads = std::max(peak_threads, thread_count());
            peak_resident = std::max(peak_resident, irvo::resident_bytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const Clock::time_point started = Clock::now();
    std::vector<std::thread> posting;
    for (int i = 0; i < clients; ++i) {
        posting.emplace_back([&, i] {
            const Outcome outcome = post_turn(port, bodies[static_cast<std::size_t>(i)]);
            const std::lock_guard lock(mutex);
            outcomes.push_back(outcome);
        });
    }
    for (std::thread& thread : posting) thread.join();
    const double burst_ms = ms(Clock::now() - started);
    burst_over = true;
    watcher.join();
    const std::size_t at_end = irvo::resident_bytes();

    // The burst's threads end once idle; the server gives the heap back as they do.
    for (int i = 0; i < 100 && thread_count() > threads_before + 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t after_threads = irvo::resident_bytes();
    ::malloc_trim(0);
    const std::size_t after_manual_trim = irvo::resident_bytes();

    std::vector<double> ran, refused, failed;
    for (const Outcome& outcome : outcomes) {
        (outcome.status == 200 ? ran : outcome.status == 503 ? refused : failed).push_back(outcome.end_ms);
    }
    std::fprintf(out, "%d chat turns posted at once; the cloud's chat calls answer after %d ms\n", clients, delay_ms);
    print_spread(out, "ran (200), to the end of the stream", ran);
    print_spread(out, "refused (503), to the refusal", refused);
    print_spread(out, "failed or timed out", failed);
    std::fprintf(out, "  whole burst %.1f s; threads %zu before, %zu at the peak\n", burst_ms / 1000.0, threads_before,
                 peak_threads);
    std::fprintf(out, "resident memory of the process (server, fake cloud and clients):\n");
    std::fprintf(out, "  before the burst %8.1f MiB\n  peak             %8.1f MiB\n  at its end       %8.1f MiB\n",
                 mib(before), mib(peak_resident), mib(at_end));
    std::fprintf(out, "  once its threads ended (the server's own trim)  %8.1f MiB\n", mib(after_threads));
    std::fprintf(out, "  reference: malloc_trim(0) by hand after that     %8.1f MiB\n", mib(after_manual_trim));
    std::fflush(out);

    server.stop();
    return 0;
}
