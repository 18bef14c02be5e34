// Cost of the storage road: a bare PostgreSQL connect (connect, "SELECT 1", close) beside
// GET /api/conversations served by the real embrix, through the cluster's socket folder (how the
// run command reaches its embedded database) and over TCP with a password (TCP + a TLS request +
// SCRAM, the set-up the run command used before), all against one running cluster in one run.
// Prints p50 and p99 at 1, 16 and 64 clients, the connections one request opens, the goal
// "request <= 1.2 x (its connections x a bare connect) + 1 ms", and the time from starting embrix
// to its first answer, and the CPU time one request costs embrix and the server beside two bare
// connects (client and server), which is what sets the request's time once the machine is busy.
// --compare adds another embrix program (another build) on the socket road,
// measured in the same turns, for a before-and-after in one run.
//
//   PGPASSWORD=<irvo's> db_connect_bench --embrix <program> --sockets <folder> --port <pg port>
//                    [--user irvo] [--seconds 4] [--starts 5] [--compare <program>]
//
// The cluster must hold the role (able to create databases) and the `vector` extension;
// scripts live in bench/db_connect_bench.sh, which makes a throwaway cluster and runs this.

#include <unistd.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "tests/support/cpu_time.h"
#include "tests/support/run_together.h"
#include "tests/support/free_port.h"
#include "tests/support/running_program.h"

namespace {

namespace fs = std::filesystem;
using irvo::test::free_port;
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

const std::vector<int> kClients = {1, 16, 64};
// The CPU cost of a request is measured over this many requests from this many clients.
constexpr int kCpuClients = 4;
constexpr int kCpuRequests = 2000;

struct Options {
    fs::path embrix;
    fs::path compare;
    std::string sockets;
    std::string port;
    std::string user = "irvo";
    std::string password;
    double seconds = 4;
    int starts = 5;
};

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    std::size_t samples = 0;
};

Percentiles percentiles(std::vector<double> values) {
    if (values.empty()) {
        throw std::runtime_error("no samples");
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::max<std::size_t>(rank, 1) - 1];
    };
    return {at(0.50), at(0.99), values.size()};
}

// One client's way of doing the measured thing once; each client thread makes its own.
using Client = std::function<void()>;
using ClientMaker = std::function<Client()>;

// Runs a client on each of `clients` threads until `seconds` have passed and adds the time of
// every call, in ms, to `samples`.
void sample(int clients, double seconds, const ClientMaker& make, std::vector<double>& samples) {
    std::mutex mutex;
    std::string failure;
    std::atomic<bool> failed{false};
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            std::vector<double> mine;
            try {
                const Client once = make();
                once();  // warm-up: a first connection, a first request on a kept-alive session
                while (Clock::now() < end && !failed) {
                    const Clock::time_point start = Clock::now();
                    once();
                    mine.push_back(Ms(Clock::now() - start).count());
                }
            } catch (const std::exception& error) {
                std::lock_guard lock(mutex);
                failed = true;
                failure = error.what();
            }
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    if (failed) {
        throw std::runtime_error(failure);
    }
}

// --- PostgreSQL -----------------------------------------------------------------------------

std::string socket_conninfo(const Options& o, const std::string& database) {
    return "host='" + o.sockets + "' port=" + o.port + " user=" + o.user + " dbname=" + database;
}

// libpq's defaults otherwise, as a client of the old set-up had them: it first asks for TLS.
std::string tcp_conninfo(const Options& o, const std::string& database) {
    return "host=127.0.0.1 port=" + o.port + " user=" + o.user + " password=" + o.password + " dbname=" + database +
           " sslmode=prefer";
}

void bare_connect(const std::string& conninfo) {
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = PQerrorMessage(connection);
        PQfinish(connection);
        throw std::runtime_error("connect: " + why);
    }
    PGresult* result = PQexec(connection, "SELECT 1");
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    PQclear(result);
    PQfinish(connection);
    if (!ok) {
        throw std::runtime_error("SELECT 1 failed");
    }
}

// Sessions ever opened on `database`, from the server's statistics.
long long sessions_of(const Options& o, const std::string& database) {
    PGconn* connection = PQconnectdb(socket_conninfo(o, "postgres").c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        PQfinish(connection);
        throw std::runtime_error("cannot read statistics");
    }
    const char* name = database.c_str();
    PGresult* result = PQexecParams(connection, "SELECT sessions FROM pg_stat_database WHERE datname = $1", 1, nullptr,
                                    &name, nullptr, nullptr, 0);
    long long sessions = -1;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
        sessions = std::atoll(PQgetvalue(result, 0, 0));
    }
    PQclear(result);
    PQfinish(connection);
    return sessions;
}

// The fields of /proc/<pid>/stat after the program's name, from the state (field 3) on.
std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) {
        throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/stat");
    }
    std::istringstream in(stat.substr(end_of_name + 2));
    std::vector<std::string> fields;
    for (std::string field; in >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// CPU seconds (user + system) of a process, or of its children that have ended and been reaped
// (fields 14 and 15, or 16 and 17).
double cpu_seconds(pid_t pid, bool reaped_children) {
    const std::vector<std::string> fields = stat_fields(pid);
    const std::size_t first = reaped_children ? 13 : 11;
    const double ticks = std::stod(fields.at(first)) + std::stod(fields.at(first + 1));
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The server's main process: the parent (field 4) of a session's process. The server runs here.
pid_t server_pid(const Options& o) {
    PGconn* connection = PQconnectdb(socket_conninfo(o, "postgres").c_str());
    try {
        if (PQstatus(connection) != CONNECTION_OK) {
            throw std::runtime_error("cannot find the server's process");
        }
        // Read while the session lives.
        const auto parent = static_cast<pid_t>(std::stol(stat_fields(PQbackendPID(connection)).at(1)));
        PQfinish(connection);
        return parent;
    } catch (...) {
        PQfinish(connection);
        throw;
    }
}

// --- embrix ---------------------------------------------------------------------------------

// One GET on a kept-alive session; throws unless the answer is 200.
void get(Poco::Net::HTTPClientSession& session, const std::string& path) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setKeepAlive(true);
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::string body;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), body);
    if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
        throw std::runtime_error("GET " + path + ": " + std::to_string(response.getStatus()) + " " + body);
    }
}

// The embrix program on its own port, its output in a log file; ended with SIGTERM.
class Embrix {
public:
    Embrix(const fs::path& program, const std::map<std::string, std::optional<std::string>>& env, const fs::path& home)
        : port_(free_port()),
          started_(Clock::now()),
          program_(program, with_defaults(env, home), home / ("embrix-" + std::to_string(port_) + ".log")) {}

    // Milliseconds from the start to the first 200 answer to `path`.
    double first_answer(const std::string& path) {
        const Clock::time_point give_up = started_ + std::chrono::seconds(60);
        while (Clock::now() < give_up) {
            try {
                Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port_));
                session.setTimeout(Poco::Timespan(10, 0));
                get(session, path);
                return Ms(Clock::now() - started_).count();
            } catch (const Poco::Exception&) {
                if (program_.exit_status()) {
                    throw std::runtime_error("embrix ended: " + program_.log());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        throw std::runtime_error("embrix did not answer: " + program_.log());
    }

    int port() const { return port_; }
    pid_t pid() const { return program_.pid(); }

private:
    Env with_defaults(const std::map<std::string, std::optional<std::string>>& env, const fs::path& home) const {
        Env all(env.begin(), env.end());
        all.emplace_back("HOME", home.string());
        all.emplace_back("IRVO_PORT", std::to_string(port_));
        all.emplace_back("IRVO_LOCAL_PACK", "general");
        return all;
    }

    int port_;
    Clock::time_point started_;
    irvo::test::RunningProgram program_;
};

struct Road {
    std::string name;
    std::string conninfo;                                          // for the bare connect
    std::map<std::string, std::optional<std::string>> embrix_env;  // how embrix reaches the cluster
    fs::path program;
};

// CPU time per request (or per pair of bare connects), in ms.
struct CpuFigures {
    double embrix = 0;          // the program serving the request
    double client = 0;          // the bare connects' own libpq work
    double request_server = 0;  // server processes for one request
    double connect_server = 0;  // server processes for as many bare connects as a request opens
};

struct Figures {
    CpuFigures cpu;
    std::map<int, Percentiles> connect;
    std::map<int, Percentiles> request;
    double connections_per_request = 0;
    std::vector<double> starts;
};

// Times the starts of each road's embrix, then measures all roads in the same turns: for each
// number of clients, turns of a fraction of a second each, a bare connect and a request per road,
// so that a change in the machine's load weighs on all alike.
std::vector<Figures> run_roads(const Options& o, const std::vector<Road>& roads, const fs::path& home) {
    std::vector<Figures> figures(roads.size());
    std::vector<std::unique_ptr<Embrix>> servers;
    for (std::size_t r = 0; r < roads.size(); ++r) {
        std::fprintf(stderr, "starting: %s\n", roads[r].name.c_str());
        for (int i = 0; i < o.starts; ++i) {
            Embrix embrix(roads[r].program, roads[r].embrix_env, home);
            figures[r].starts.push_back(embrix.first_answer("/api/conversations"));
        }
        servers.push_back(std::make_unique<Embrix>(roads[r].program, roads[r].embrix_env, home));
        servers.back()->first_answer("/api/conversations");
    }
    const auto http_client = [](const Embrix& embrix) -> ClientMaker {
        const int port = embrix.port();
        return [port]() -> Client {
            auto session = std::make_shared<Poco::Net::HTTPClientSession>("127.0.0.1", static_cast<Poco::UInt16>(port));
            session->setTimeout(Poco::Timespan(120, 0));
            return [session] { get(*session, "/api/conversations"); };
        };
    };
    const auto connect_client = [](const std::string& conninfo) -> ClientMaker {
        return [conninfo]() -> Client { return [conninfo] { bare_connect(conninfo); }; };
    };

    for (std::size_t r = 0; r < roads.size(); ++r) {
        constexpr int kCounted = 50;
        const Client request = http_client(*servers[r])();
        const long long before = sessions_of(o, "irvo_general");
        for (int i = 0; i < kCounted; ++i) {
            request();
        }
        // A session is counted when its server process has ended, a moment after the client left.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        figures[r].connections_per_request = static_cast<double>(sessions_of(o, "irvo_general") - before) / kCounted;
    }

    // CPU per request on the first road, at a few clients so that nothing waits for a core.
    {
        const pid_t server = server_pid(o);
        const int connections = static_cast<int>(std::round(figures[0].connections_per_request));
        const auto run_counted = [&](int total, const ClientMaker& make) {
            const std::vector<std::string> failures = irvo::test::run_together(kCpuClients, [&](int) {
                const Client once = make();
                for (int i = 0; i < total / kCpuClients; ++i) {
                    once();
                }
            });
            for (const std::string& failure : failures) {
                if (!failure.empty()) throw std::runtime_error(failure);
            }
            // A session's CPU is counted once its process has been reaped.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        CpuFigures& cpu = figures[0].cpu;
        double embrix_before = cpu_seconds(servers[0]->pid(), false);
        double server_before = cpu_seconds(server, true);
        run_counted(kCpuRequests, http_client(*servers[0]));
        cpu.embrix = 1000 * (cpu_seconds(servers[0]->pid(), false) - embrix_before) / kCpuRequests;
        cpu.request_server = 1000 * (cpu_seconds(server, true) - server_before) / kCpuRequests;
        const double own_before = irvo::test::process_cpu_seconds();
        server_before = cpu_seconds(server, true);
        run_counted(kCpuRequests * connections, connect_client(roads[0].conninfo));
        cpu.client = 1000 * (irvo::test::process_cpu_seconds() - own_before) / kCpuRequests;
        cpu.connect_server = 1000 * (cpu_seconds(server, true) - server_before) / kCpuRequests;
    }

    constexpr int kTurns = 8;
    for (const int clients : kClients) {
        std::fprintf(stderr, "measuring %d client%s\n", clients, clients == 1 ? "" : "s");
        std::vector<std::vector<double>> connects(roads.size());
        std::vector<std::vector<double>> requests(roads.size());
        for (int turn = 0; turn < kTurns; ++turn) {
            for (std::size_t r = 0; r < roads.size(); ++r) {
                sample(clients, o.seconds / kTurns, connect_client(roads[r].conninfo), connects[r]);
                sample(clients, o.seconds / kTurns, http_client(*servers[r]), requests[r]);
            }
        }
        for (std::size_t r = 0; r < roads.size(); ++r) {
            figures[r].connect[clients] = percentiles(std::move(connects[r]));
            figures[r].request[clients] = percentiles(std::move(requests[r]));
        }
    }
    return figures;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--embrix")
            o.embrix = value;
        else if (key == "--compare")
            o.compare = value;
        else if (key == "--sockets")
            o.sockets = value;
        else if (key == "--port")
            o.port = value;
        else if (key == "--user")
            o.user = value;
        else if (key == "--seconds")
            o.seconds = std::stod(value);
        else if (key == "--starts")
            o.starts = std::stoi(value);
        else
            throw std::invalid_argument("unknown option " + key);
    }
    // The password comes from the environment, never the command line (which every local user can read).
    if (const char* password = std::getenv("PGPASSWORD")) o.password = password;
    if (o.embrix.empty() || o.sockets.empty() || o.port.empty() || o.password.empty()) {
        throw std::invalid_argument(
            "usage: PGPASSWORD=<pw> db_connect_bench --embrix <program> --sockets <folder> --port <pg port> "
            "[--user irvo] [--seconds 4] [--starts 5] [--compare <program>]");
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options o = parse(argc, argv);
        const fs::path home = fs::temp_directory_path() / ("db-connect-bench-" + std::to_string(::getpid()));
        fs::create_directories(home);

        const std::map<std::string, std::optional<std::string>> socket_env = {{"IRVO_DB_HOST", o.sockets},
                                                                              {"IRVO_DB_PORT", o.port},
                                                                              {"IRVO_DB_USER", o.user},
                                                                              {"IRVO_DB_PASSWORD", std::nullopt},
                                                                              {"PGSSLMODE", std::nullopt}};
        std::vector<Road> roads = {
            {"socket folder, no password (run command now)", socket_conninfo(o, "irvo_general"), socket_env, o.embrix},
            {"TCP + TLS request + SCRAM (run command before)",
             tcp_conninfo(o, "irvo_general"),
             {{"IRVO_DB_HOST", "127.0.0.1"},
              {"IRVO_DB_PORT", o.port},
              {"IRVO_DB_USER", o.user},
              {"IRVO_DB_PASSWORD", o.password},
              {"PGSSLMODE", "prefer"}},
             o.embrix},
        };
        if (!o.compare.empty()) {
            roads.push_back({"socket folder, " + o.compare.string() + " (compared)", socket_conninfo(o, "irvo_general"),
                             socket_env, o.compare});
        }
        const std::vector<Figures> figures = run_roads(o, roads, home);

        bool met = true;
        std::printf("\nGET /api/conversations against embrix beside a bare connect (connect, SELECT 1, close)\n");
        std::printf("to the same cluster, in turns, %.0f s each per line; times in ms.\n", o.seconds);
        for (std::size_t r = 0; r < roads.size(); ++r) {
            const Figures& f = figures[r];
            std::printf("\n%s: %.2f connections per request\n", roads[r].name.c_str(), f.connections_per_request);
            std::printf("  clients | connect p50    p99 | request p50    p99 | limit p50    p99 | goal\n");
            for (const int clients : kClients) {
                const Percentiles& c = f.connect.at(clients);
                const Percentiles& q = f.request.at(clients);
                const double n = std::round(f.connections_per_request);
                const double limit50 = 1.2 * n * c.p50 + 1;
                const double limit99 = 1.2 * n * c.p99 + 1;
                const bool ok = q.p50 <= limit50 && q.p99 <= limit99;
                if (r == 0) met = met && ok;
                std::printf("  %7d | %11.2f %6.2f | %11.2f %6.2f | %9.2f %6.2f | %s\n", clients, c.p50, c.p99, q.p50,
                            q.p99, limit50, limit99, ok ? "met" : "MISSED");
            }
            if (r == 0) {
                const CpuFigures& cpu = f.cpu;
                std::printf(
                    "  CPU per request (%d clients, %d requests): embrix %.2f + server %.2f = %.2f ms; "
                    "%.0f bare connects: client %.2f + server %.2f = %.2f ms; ratio %.2f\n",
                    kCpuClients, kCpuRequests, cpu.embrix, cpu.request_server, cpu.embrix + cpu.request_server,
                    std::round(f.connections_per_request), cpu.client, cpu.connect_server,
                    cpu.client + cpu.connect_server,
                    (cpu.embrix + cpu.request_server) / (cpu.client + cpu.connect_server));
            }
            const Percentiles s = percentiles(f.starts);
            const double start_limit = 300 + f.connect.at(1).p50;
            std::printf(
                "  start to first answer (%zu starts): p50 %.1f ms, worst %.1f ms; goal < 300 ms + one connect "
                "= %.1f ms: %s\n",
                f.starts.size(), s.p50, *std::max_element(f.starts.begin(), f.starts.end()), start_limit,
                s.p50 < start_limit ? "met" : "MISSED");
            if (r == 0) met = met && s.p50 < start_limit;
        }
        std::printf("\nrequest p50 now vs before:");
        for (const int clients : kClients) {
            std::printf("  %d client%s %.2f vs %.2f ms (%.1fx faster)", clients, clients == 1 ? "" : "s",
                        figures[0].request.at(clients).p50, figures[1].request.at(clients).p50,
                        figures[1].request.at(clients).p50 / figures[0].request.at(clients).p50);
        }
        if (!o.compare.empty()) {
            std::printf("\nrequest p50 / p99 of %s beside the compared program:", o.embrix.filename().c_str());
            for (const int clients : kClients) {
                const Percentiles& now = figures[0].request.at(clients);
                const Percentiles& other = figures[2].request.at(clients);
                std::printf("  %d: %.2f / %.2f vs %.2f / %.2f ms", clients, now.p50, now.p99, other.p50, other.p99);
            }
        }
        std::printf("\n\ngoals on the socket road: %s\n", met ? "met" : "MISSED");
        fs::remove_all(home);
        return met ? 0 : 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "db_connect_bench: %s\n", error.what());
        return 1;
    }
}
