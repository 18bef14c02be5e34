// The running server beside crowds of message-list clients: its resident memory and the latency of
// ordinary requests (GET /api/conversations and GET /api/pack/meta, one every 200 ms, each on a
// new connection) over a window of <seconds> s, first with no crowd (the reference), then beside
// <small> and <large> clients that read a 16 MiB conversation's message list at 1 kB/s, then
// beside <never> clients that open it and never read; all on one embrix, one after the other,
// side by side in one table, with the CPU the server, its database and this program took in each
// window (in shares of one core). A client refused with 503 tries again after its Retry-After. The
// crowds' sockets keep the system's default buffers. Every client is on loopback; the run stops
// by itself (each window is <seconds> s, each request waits at most 60 s).
//
//   list_crowd_bench [--small 256] [--large 1000] [--never 512] [--seconds 8]
//                    [--embrix <another build's embrix>]
//
// Starts embrix against a loopback fake cloud, in a database of its own ("irvo_list_crowd_bench",
// dropped at the end); bench/list_crowd_bench.sh starts a throwaway cluster first.

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/files/files.h"
#include "tarvel/storage/storage.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::BenchServer;
using irvo::bench::Clock;
using irvo::bench::milliseconds_since;
const std::string kDatabase = "irvo_list_crowd_bench";

struct Options {
    int small = 256;
    int large = 1000;
    int never = 512;
    int seconds = 8;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();
};

long status_kib(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// CPU seconds of the process `pid`: its own, and with `reaped`, those of its children that have
// ended and been waited for (a database server's ended connections).
double cpu_seconds(pid_t pid, bool reaped) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(text.substr(after_name + 2));
    std::vector<std::string> field((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    // Fields from the third on: utime, stime, cutime, cstime are the 14th to 17th.
    if (field.size() < 15) return 0;
    double ticks = std::stod(field[11]) + std::stod(field[12]);
    if (reaped) ticks += std::stod(field[13]) + std::stod(field[14]);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// CPU seconds of the database server of the test cluster (TESTDB_DIR): its main process with the
// connections that ended, and those that run now; 0 when there is none to look at.
double database_cpu_seconds() {
    const char* folder = std::getenv("TESTDB_DIR");
    if (folder == nullptr) return 0;
    std::ifstream pid_file(std::string(folder) + "/data/postmaster.pid");
    pid_t main_pid = 0;
    if (!(pid_file >> main_pid)) return 0;
    double seconds = cpu_seconds(main_pid, true);
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        if (status_kib(pid, "PPid") == main_pid) seconds += cpu_seconds(pid, false);
    }
    return seconds;
}

double own_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lets this process open as many sockets as the system allows it.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

irvo::UniqueFd send_request(int port, const std::string& request) {
    irvo::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return irvo::UniqueFd();
    }
    return socket;
}

// The clients of one crowd, served by one thread: each asks for the list, takes `rate` bytes a
// second of it (0: none), and asks again 2 s after a 503 or a failed connection.
class Crowd {
public:
    Crowd(int port, std::string path, int clients, int rate)
        : request_("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
          port_(port),
          rate_(rate),
          clients_(static_cast<std::size_t>(clients)),
          thread_([this] { run(); }) {}
    ~Crowd() {
        stop_ = true;
        thread_.join();
    }

    int admitted() const { return admitted_; }
    int refused() const { return refused_; }
    int cut() const { return cut_; }
    long long bytes() const { return bytes_; }
    std::string first_refusal() const {
        std::lock_guard lock(mutex_);
        return first_refusal_.substr(first_refusal_.find("\r\n\r\n") == std::string::npos ? 0 : first_refusal_.find("\r\n\r\n") + 4);
    }

private:
    struct Client {
        irvo::UniqueFd socket;
        Clock::time_point again{};
        bool answered = false;  // its status line came
    };

    void run() {
        const auto tick = std::chrono::milliseconds(100);
        const std::size_t per_tick = static_cast<std::size_t>(rate_) / 10;
        std::vector<char> buffer(4096);
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            for (Client& client : clients_) {
                if (stop_) return;
                if (!client.socket) {
                    if (now < client.again) continue;
                    client.socket = send_request(port_, request_);
                    client.answered = false;
                    if (!client.socket) client.again = now + std::chrono::seconds(2);
                    continue;
                }
                if (!client.answered) {
                    char head[12];
                    const ssize_t got = ::recv(client.socket.get(), head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
                    if (got < static_cast<ssize_t>(sizeof head)) continue;
                    client.answered = true;
                    if (std::string(head, sizeof head) == "HTTP/1.1 200") {
                        ++admitted_;
                    } else {
                        if (++refused_ == 1) {
                            char answer[1024];
                            const ssize_t some = ::recv(client.socket.get(), answer, sizeof answer, MSG_DONTWAIT);
                            std::lock_guard lock(mutex_);
                            first_refusal_.assign(answer, static_cast<std::size_t>(std::max<ssize_t>(some, 0)));
                        }
                        client.socket = irvo::UniqueFd();
                        client.again = now + std::chrono::seconds(2);
                        continue;
                    }
                }
                if (per_tick == 0) continue;
                const ssize_t got = ::recv(client.socket.get(), buffer.data(), per_tick, MSG_DONTWAIT);
                if (got > 0) bytes_ += got;
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ++cut_;  // ended by the server before the client took it all
                    client.socket = irvo::UniqueFd();
                    client.again = Clock::time_point::max();
                }
            }
            std::this_thread::sleep_until(now + tick);
        }
    }

    const std::string request_;
    const int port_;
    const int rate_;
    std::vector<Client> clients_;  // the crowd's thread alone
    std::atomic<bool> stop_{false};
    std::atomic<int> admitted_{0};
    std::atomic<int> refused_{0};
    std::atomic<int> cut_{0};
    std::atomic<long long> bytes_{0};
    mutable std::mutex mutex_;  // guards first_refusal_
    std::string first_refusal_;
    std::thread thread_;
};

struct Window {
    long rss_start_kib = 0;
    long rss_peak_kib = 0;
    long rss_end_kib = 0;
    std::vector<double> ms;
    int failed = 0;
    // Shares of one core over the window: the server's, its database's, this program's.
    double server_cpu = 0;
    double database_cpu = 0;
    double bench_cpu = 0;
};

// Ordinary requests for `seconds` s, the server's memory sampled the while.
Window measure(BenchServer& server, int seconds) {
    Window window;
    const pid_t pid = server.program().pid();
    window.rss_start_kib = status_kib(pid, "VmRSS");
    const Clock::time_point began = Clock::now();
    const double server_cpu = cpu_seconds(pid, false);
    const double database_cpu = database_cpu_seconds();
    const double bench_cpu = own_cpu_seconds();
    std::atomic<bool> stop{false};
    std::atomic<long> peak{window.rss_start_kib};
    std::thread sampler([&] {
        while (!stop) {
            peak = std::max(peak.load(), status_kib(pid, "VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    for (int i = 0; Clock::now() < end; ++i) {
        const Clock::time_point start = Clock::now();
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET,
                                       i % 2 == 0 ? "/api/conversations" : "/api/pack/meta",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        try {
            if (server.send(request, nullptr).status == 200) {
                window.ms.push_back(milliseconds_since(start));
            } else {
                ++window.failed;
            }
        } catch (const std::exception&) {
            ++window.failed;
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(200));
    }
    stop = true;
    sampler.join();
    window.rss_peak_kib = peak;
    window.rss_end_kib = status_kib(pid, "VmRSS");
    const double elapsed = milliseconds_since(began) / 1000.0;
    window.server_cpu = (cpu_seconds(pid, false) - server_cpu) / elapsed;
    window.database_cpu = (database_cpu_seconds() - database_cpu) / elapsed;
    window.bench_cpu = (own_cpu_seconds() - bench_cpu) / elapsed;
    return window;
}

void print_row(const std::string& what, const Window& w, const Crowd* crowd) {
    std::printf("%-28s %8.1f %8.1f %8.1f   %7.1f %7.1f %7.1f %4zu %3d", what.c_str(), w.rss_start_kib / 1024.0,
                w.rss_peak_kib / 1024.0, w.rss_end_kib / 1024.0, irvo::bench::median(w.ms),
                irvo::bench::percentile(w.ms, 0.95), w.ms.empty() ? 0.0 : *std::max_element(w.ms.begin(), w.ms.end()),
                w.ms.size(), w.failed);
    std::printf("   %5.0f%% %5.0f%% %5.0f%%", w.server_cpu * 100, w.database_cpu * 100, w.bench_cpu * 100);
    if (crowd != nullptr) {
        std::printf("   %5d %5d %5d %8.2f", crowd->admitted(), crowd->refused(), crowd->cut(), crowd->bytes() / 1048576.0);
    }
    std::printf("\n");
}

void crowds(const Options& options) {
    raise_open_file_limit();
    BenchServer server(options.embrix, kDatabase, std::chrono::seconds(60));
    const std::int64_t cid =
        irvo::parse_json(server.post_json("/api/conversations", "{}").body).at("id").get<std::int64_t>();
    {
        // 16 MiB: one message of 8 MiB (read in slices) and 1,024 of 8 KiB (read in pages).
        pqxx::connection connection(irvo::storage::connection_string(kDatabase));
        pqxx::work work(connection);
        work.exec_params("INSERT INTO messages (conversation_id, role, content) VALUES ($1, 'user', repeat('word ', $2))",
                         cid, (8 << 20) / 5);
        work.exec_params("INSERT INTO messages (conversation_id, role, content) "
                         "SELECT $1, 'assistant', repeat(chr(97 + n % 26), 8192) FROM generate_series(1, 1024) AS n",
                         cid);
        work.commit();
    }
    const std::string path = "/api/conversations/" + std::to_string(cid) + "/messages";
    std::printf("embrix: %s\nlist: %s, 16 MiB; windows of %d s; ordinary requests every 200 ms\n\n",
                options.embrix.c_str(), path.c_str(), options.seconds);
    std::printf("%-28s %8s %8s %8s   %7s %7s %7s %4s %3s   %6s %6s %6s   %5s %5s %5s %8s\n", "beside", "rss MiB",
                "peak", "end", "median", "p95", "max ms", "n", "bad", "server", "pg", "bench", "lists", "503s", "cut",
                "MiB read");

    auto print_load = [] {
        std::ifstream load("/proc/loadavg");
        std::string one, five, fifteen;
        load >> one >> five >> fifteen;
        std::printf("machine load (1, 5, 15 min): %s %s %s on %ld cores\n", one.c_str(), five.c_str(),
                    fifteen.c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
    };
    print_load();
    print_row("no crowd", measure(server, options.seconds), nullptr);
    struct Scenario {
        std::string what;
        int clients;
        int rate;
    };
    for (const Scenario& s : {Scenario{std::to_string(options.small) + " readers at 1 kB/s", options.small, 1000},
                              Scenario{std::to_string(options.large) + " readers at 1 kB/s", options.large, 1000},
                              Scenario{std::to_string(options.never) + " never-readers", options.never, 0}}) {
        {
            Crowd crowd(server.port, path, s.clients, s.rate);
            const Window window = measure(server, options.seconds);
            print_row(s.what, window, &crowd);
            if (crowd.refused() > 0) std::printf("  first 503: %s\n", crowd.first_refusal().c_str());
        }
        // The crowd is gone: the server settles before the next.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        print_row("  after it (no crowd)", measure(server, 2), nullptr);
    }
    print_load();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!irvo::bench::read_flags(argc, argv,
                                 {{"--small", &options.small},
                                  {"--large", &options.large},
                                  {"--never", &options.never},
                                  {"--seconds", &options.seconds}},
                                 {{"--embrix", &options.embrix}})) {
        std::cerr << "usage: list_crowd_bench [--small 256] [--large 1000] [--never 512] [--seconds 8] "
                     "[--embrix <program>]\n";
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return irvo::bench::run_then_drop("list_crowd_bench", kDatabase, [&] { crowds(options); });
}
