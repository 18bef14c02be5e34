// The running server's memory under large work and under clients that leave, each scenario on a
// fresh embrix of its own (one at a time):
//   1. a conversation holding a <mib> MiB message (inserted straight into the messages table): the
//      server's peak (VmHWM) and settled (VmRSS) memory for one GET of its message list read
//      whole; then 16 clients, and after them 4, that open that list, read 64 KiB of it and close
//      after 10 s: the memory at the peak, 30 s and 60 s after they closed, with the threads busy
//      then (CPU used over a second, threads running) and the database queries still active;
//   2. a <csv-mb> MB CSV uploaded to a project: the resident memory at the start, the peak, and
//      30 s after its ingestion finished; then 30 s after the same uploaded again to another
//      project (what stays beyond what was filled once);
//   3. a burst of <slow> connections that send a request head a byte at a time and close: the
//      resident memory before, the peak, and 30 s after.
// A watcher kills the server when its resident memory passes 3 GiB, and says so.
//
//   huge_list_memory_bench [--mib 99] [--csv-mb 99] [--slow 256] [--only 1|2|3]
//                          [--embrix <another build's embrix>]
//
// Starts embrix against a loopback fake cloud, in a database of its own ("irvo_huge_list_bench",
// dropped at the end); bench/huge_list_memory_bench.sh starts a throwaway cluster first.

#include <signal.h>
#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/json/json.h"
#include "tarvel/storage/storage.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::BenchServer;
using irvo::bench::Clock;
using irvo::bench::milliseconds_since;
const std::string kDatabase = "irvo_huge_list_bench";
constexpr long kKillKib = 3L * 1024 * 1024;  // 3 GiB

struct Options {
    int mib = 99;
    int csv_mb = 99;
    int slow = 256;
    int only = 0;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();
};

// A field of /proc/<pid>/status in KiB (or a plain count); -1 when it cannot be read.
long status_field(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

double mib(long kib) {
    return kib / 1024.0;
}

// The process's CPU time (user + system) in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// Threads of the process in state R (running or runnable) right now.
int running_threads(pid_t pid) {
    int running = 0;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'R') ++running;
    }
    return running;
}

// Resets the process's VmHWM to its present resident size. The server keeps itself out of core
// dumps (not dumpable), so only a user allowed to trace it (root) may: otherwise the VmHWM figures
// are the peaks since the server started, which is said once, and the sampled peaks are the ones
// to read.
void reset_peak(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5" << std::flush;
    static bool told = false;
    if (!clear && !told) {
        told = true;
        std::printf("    (VmHWM cannot be reset by this user: its figures below are peaks since the start)\n");
    }
}

// Samples the server's resident size every 20 ms, keeps the largest seen, and kills the server
// once it passes 3 GiB.
class Watcher {
public:
    explicit Watcher(pid_t pid) : pid_(pid), thread_([this] { run(); }) {}
    ~Watcher() {
        stop_ = true;
        thread_.join();
    }
    long take_peak() { return peak_.exchange(0); }
    bool killed() const { return killed_; }

private:
    void run() {
        while (!stop_) {
            const long rss = status_field(pid_, "VmRSS");
            if (rss > 0) {
                long seen = peak_.load();
                while (rss > seen && !peak_.compare_exchange_weak(seen, rss)) {
                }
                if (rss > kKillKib && !killed_) {
                    ::kill(pid_, SIGKILL);
                    killed_ = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    const pid_t pid_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> killed_{false};
    std::atomic<long> peak_{0};
    std::thread thread_;
};

// What the server is doing at one moment.
struct Moment {
    long rss_kib = 0;
    long threads = 0;
    double cores_busy = 0;  // CPU used over the second sampled
    int running = 0;
    long active_queries = 0;
};

Moment sample(pid_t pid) {
    Moment moment;
    const long before = cpu_ticks(pid);
    const Clock::time_point start = Clock::now();
    int running = 0;
    for (int i = 0; i < 10; ++i) {
        running = std::max(running, running_threads(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    moment.cores_busy =
        (cpu_ticks(pid) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / (milliseconds_since(start) / 1000.0);
    moment.running = running;
    moment.rss_kib = status_field(pid, "VmRSS");
    moment.threads = status_field(pid, "Threads");
    pqxx::connection connection(irvo::storage::connection_string(kDatabase));
    moment.active_queries = pqxx::nontransaction(connection)
                                .exec_params(
                                    "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND state = 'active' "
                                    "AND pid <> pg_backend_pid()",
                                    kDatabase)[0][0]
                                .as<long>();
    return moment;
}

void print_moment(const char* when, const Moment& m) {
    std::printf("    %-34s rss %8.1f MiB  threads %3ld  cores busy %5.2f  running %2d  active queries %ld\n", when,
                mib(m.rss_kib), m.threads, m.cores_busy, m.running, m.active_queries);
}

void sleep_seconds(int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

Poco::Net::StreamSocket open_list(int port, std::int64_t conversation) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    const std::string head = "GET /api/conversations/" + std::to_string(conversation) +
                             "/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\n\r\n";
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    socket.setReceiveTimeout(Poco::Timespan(600, 0));
    return socket;
}

// Reads up to `limit` bytes of the answer (everything when 0); answers how many came. Throws
// std::runtime_error with the answer's start unless its status is 200.
std::size_t read_answer(Poco::Net::StreamSocket& socket, std::size_t limit) {
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    std::string start;
    while (limit == 0 || total < limit) {
        const int want = static_cast<int>(limit == 0 ? buffer.size() : std::min(buffer.size(), limit - total));
        const int got = socket.receiveBytes(buffer.data(), want);
        if (got <= 0) break;
        if (start.size() < 512) start.append(buffer.data(), std::min<std::size_t>(static_cast<std::size_t>(got), 512));
        total += static_cast<std::size_t>(got);
    }
    if (!start.starts_with("HTTP/1.1 200")) throw std::runtime_error("the list answered:\n" + start);
    return total;
}

void huge_list(const Options& options) {
    BenchServer server(options.embrix, kDatabase, std::chrono::seconds(600));
    const pid_t pid = server.program().pid();
    Watcher watcher(pid);
    const irvo::bench::Answer made = server.post_json("/api/conversations", R"({"title":"huge"})");
    if (made.status != 200) throw std::runtime_error("conversation: " + made.body);
    const std::int64_t conversation = irvo::parse_json(made.body).at("id").get<std::int64_t>();
    {
        pqxx::connection connection(irvo::storage::connection_string(kDatabase));
        pqxx::work work(connection);
        for (int i = 0; i < 4; ++i) {
            work.exec_params(
                "INSERT INTO messages (conversation_id, user_id, role, content) SELECT id, user_id, $2, "
                "'An ordinary message about the tides.' FROM conversations WHERE id = $1",
                conversation, i % 2 == 0 ? "user" : "assistant");
        }
        // md5 words of 32 hex digits and a space: nothing in them needs escaping in JSON.
        work.exec_params(
            "INSERT INTO messages (conversation_id, user_id, role, content) SELECT c.id, c.user_id, 'user', "
            "(SELECT string_agg(md5(i::text), ' ') FROM generate_series(1, $2) i) FROM conversations c WHERE c.id = $1",
            conversation, static_cast<long>(options.mib) * 1024 * 1024 / 33);
        work.commit();
    }
    sleep_seconds(5);
    std::printf("1. the message list of a conversation holding a %d MiB message\n", options.mib);
    const long start = status_field(pid, "VmRSS");
    std::printf("    at the start: rss %.1f MiB\n", mib(start));

    reset_peak(pid);
    watcher.take_peak();
    {
        Poco::Net::StreamSocket socket = open_list(server.port, conversation);
        const Clock::time_point begin = Clock::now();
        const std::size_t bytes = read_answer(socket, 0);
        std::printf("    one GET read whole: %.1f MiB in %.0f ms; peak VmHWM %.1f MiB (sampled %.1f MiB), ",
                    bytes / 1048576.0, milliseconds_since(begin), mib(status_field(pid, "VmHWM")),
                    mib(watcher.take_peak()));
    }
    sleep_seconds(30);
    std::printf("rss 30 s later %.1f MiB\n", mib(status_field(pid, "VmRSS")));

    for (const int clients : {16, 4}) {
        if (watcher.killed()) break;
        reset_peak(pid);
        watcher.take_peak();
        std::printf("  %d clients that read 64 KiB of the list and close after 10 s (rss before %.1f MiB)\n", clients,
                    mib(status_field(pid, "VmRSS")));
        std::vector<std::thread> threads;
        std::atomic<std::size_t> read{0};
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&] {
                try {
                    Poco::Net::StreamSocket socket = open_list(server.port, conversation);
                    read += read_answer(socket, 64 * 1024);
                    sleep_seconds(10);
                    socket.close();
                } catch (const std::exception& failure) {
                    std::fprintf(stderr, "a client failed: %s\n", failure.what());
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        std::printf("    clients closed (%.1f KiB read in all); peak while open: VmHWM %.1f MiB (sampled %.1f MiB)\n",
                    read / 1024.0, mib(status_field(pid, "VmHWM")), mib(watcher.take_peak()));
        const Clock::time_point closed = Clock::now();
        print_moment("at once", sample(pid));
        std::this_thread::sleep_until(closed + std::chrono::seconds(30));
        print_moment("30 s after they closed", sample(pid));
        std::this_thread::sleep_until(closed + std::chrono::seconds(60));
        print_moment("60 s after they closed", sample(pid));
        std::printf("    peak over the whole round (sampled) %.1f MiB\n", mib(watcher.take_peak()));
    }
    if (watcher.killed()) std::printf("    THE SERVER WAS KILLED: its resident memory passed 3 GiB\n");
}

// The one file of the project is ingested: its extract holds the registered bytes' hash, and
// every chunk has its embedding.
bool file_ingested(std::int64_t project_id) {
    pqxx::connection connection(irvo::storage::connection_string(kDatabase));
    return pqxx::nontransaction(connection)
               .exec_params(
                   "SELECT count(*) FROM project_files f JOIN project_file_extracts x ON x.project_file_id = f.id "
                   "AND x.sha256 = f.sha256 WHERE f.project_id = $1 AND (SELECT count(*) FROM project_file_chunks c "
                   "WHERE c.project_file_id = f.id) > 0 AND NOT EXISTS (SELECT 1 FROM project_file_chunks c "
                   "LEFT JOIN project_file_chunk_embeddings e ON e.chunk_id = c.id WHERE c.project_file_id = f.id "
                   "AND e.chunk_id IS NULL)",
                   project_id)[0][0]
               .as<long>() > 0;
}

void csv_upload(const Options& options) {
    BenchServer server(options.embrix, kDatabase, std::chrono::seconds(600));
    const pid_t pid = server.program().pid();
    Watcher watcher(pid);
    const std::int64_t project = server.new_project("Figures");
    std::string csv = "id,region,quarter,amount,note\n";
    const std::size_t bytes = static_cast<std::size_t>(options.csv_mb) * 1000 * 1000;
    for (long row = 1; csv.size() < bytes; ++row) {
        csv += std::to_string(row) + ",region " + std::to_string(row % 97) + ",Q" + std::to_string(row % 4 + 1) + "," +
               std::to_string(row * 37 % 100000) + ".25,figures of the quarter as reported by the office\n";
    }
    sleep_seconds(5);
    std::printf("2. a %d MB CSV uploaded to a project\n", options.csv_mb);
    const long start = status_field(pid, "VmRSS");
    reset_peak(pid);
    watcher.take_peak();
    const Clock::time_point begin = Clock::now();
    const irvo::bench::Answer answer =
        server.post_file("/api/projects/" + std::to_string(project) + "/files", "figures.csv", csv);
    if (answer.status != 200) throw std::runtime_error("upload: " + answer.body);
    const double upload_ms = milliseconds_since(begin);
    const Clock::time_point deadline = Clock::now() + std::chrono::minutes(10);
    while (!file_ingested(project)) {
        if (Clock::now() > deadline || watcher.killed() || server.program().exit_status()) {
            throw std::runtime_error("ingestion did not finish within 10 minutes");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const double ingested_ms = milliseconds_since(begin);
    const long peak = std::max(status_field(pid, "VmHWM"), watcher.take_peak());
    const long at_end = status_field(pid, "VmRSS");
    sleep_seconds(30);
    const Moment later = sample(pid);
    std::printf("    upload answered after %.0f ms, ingested after %.0f ms\n", upload_ms, ingested_ms);
    std::printf("    rss at the start %.1f MiB, peak %.1f MiB, when ingested %.1f MiB\n", mib(start), mib(peak),
                mib(at_end));
    print_moment("30 s after the ingestion", later);

    // The same again to another project: what stays of the first beyond caches filled once.
    const std::int64_t again = server.new_project("Figures again");
    if (server.post_file("/api/projects/" + std::to_string(again) + "/files", "figures.csv", csv).status != 200) {
        throw std::runtime_error("the second upload failed");
    }
    const Clock::time_point second_deadline = Clock::now() + std::chrono::minutes(10);
    while (!file_ingested(again)) {
        if (Clock::now() > second_deadline || watcher.killed() || server.program().exit_status()) {
            throw std::runtime_error("the second ingestion did not finish within 10 minutes");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    sleep_seconds(30);
    print_moment("30 s after a second such ingestion", sample(pid));
}

void slow_connections(const Options& options) {
    BenchServer server(options.embrix, kDatabase, std::chrono::seconds(600));
    const pid_t pid = server.program().pid();
    Watcher watcher(pid);
    sleep_seconds(5);
    std::printf("3. a burst of %d connections that send a request head slowly and close\n", options.slow);
    const Moment before = sample(pid);
    reset_peak(pid);
    watcher.take_peak();
    const std::string head = "GET /api/pack/meta HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) +
                             "\r\nX-Slow: " + std::string(40, 'a') + "\r\n";  // never ends: the client closes first
    std::vector<Poco::Net::StreamSocket> sockets;
    for (int i = 0; i < options.slow; ++i) {
        sockets.emplace_back(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.port)));
    }
    // A byte from each every 100 ms, as long as the head lasts (about 8 s).
    for (std::size_t at = 0; at < head.size(); ++at) {
        for (Poco::Net::StreamSocket& socket : sockets) {
            try {
                socket.sendBytes(head.data() + at, 1);
            } catch (const std::exception&) {
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (Poco::Net::StreamSocket& socket : sockets) socket.close();
    const long peak = std::max(status_field(pid, "VmHWM"), watcher.take_peak());
    sleep_seconds(30);
    print_moment("before", before);
    std::printf("    peak during the burst %.1f MiB\n", mib(peak));
    print_moment("30 s after they closed", sample(pid));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!irvo::bench::read_flags(argc, argv,
                                 {{"--mib", &options.mib},
                                  {"--csv-mb", &options.csv_mb},
                                  {"--slow", &options.slow},
                                  {"--only", &options.only}},
                                 {{"--embrix", &options.embrix}})) {
        std::cerr << "usage: huge_list_memory_bench [--mib 99] [--csv-mb 99] [--slow 256] [--only 1|2|3] "
                     "[--embrix <program>]\n";
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return irvo::bench::run_then_drop("huge_list_memory_bench", kDatabase, [&] {
        std::printf("embrix: %s\n", options.embrix.c_str());
        if (options.only == 0 || options.only == 1) huge_list(options);
        if (options.only == 0 || options.only == 2) csv_upload(options);
        if (options.only == 0 || options.only == 3) slow_connections(options);
    });
}
