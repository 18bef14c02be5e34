// The database's memory per chat turn: POST "/api/chat/stream" turns served by the back end's own
// HTTP server in this process against a fake cloud that answers at once, in a conversation that
// holds one 20 MiB message (older than the newest turns) beside an ordinary conversation. A
// sampler watches every backend of the benchmark's database while the turns run and reads its
// peak resident size (VmHWM in /proc/<pid>/status; each database operation of a turn has a
// backend of its own, so a backend's peak is one operation's). Prints, per conversation, the
// largest backend peak of each turn (median and maximum over the turns) and the turn's time to
// the end of its stream; then, for one turn whose own message holds --own-mib MiB, the times to
// the first byte of its answer and to the end of its stream, and the embeddings requests made.
//
//   turn_database_memory_bench [--turns N] [--huge-mib M] [--own-mib M]   (run through
//                              bench/turn_database_memory_bench.sh, which starts a throwaway
//                              database and exports IRVO_DB_*; it must be able to read the
//                              backends' /proc entries, as root or as the database's own user)

#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/chat/chat.h"
#include "tarvel/core/core.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "common/http/http.h"
#include "common/json/json.h"
#include "bench/chat_bench_back_end.h"
#include "bench/chat_turn_times.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
using irvo::Json;

// Peak resident size of a process in KiB; -1 when it is gone or cannot be read.
long peak_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Watches the backends of one database (its own excepted) and keeps the largest peak seen since
// the last take().
class BackendSampler {
public:
    explicit BackendSampler(const std::string& database)
        : connection_(irvo::storage::connection_string(database)), thread_([this, database] { run(database); }) {}
    ~BackendSampler() {
        stop_ = true;
        thread_.join();
    }

    long take() {
        // One more round, so that a backend still alive is read once more.
        const long rounds = rounds_.load();
        while (!stopped_ && rounds_.load() < rounds + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mutex_);
        return std::exchange(largest_, 0);
    }
    // The smallest peak seen of any backend: about what an idle, fresh one holds.
    long smallest() {
        std::lock_guard lock(mutex_);
        return smallest_;
    }

private:
    void run(const std::string& database) {
        try {
            watch(database);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "backend sampler stopped: %s\n", failure.what());
        }
        ++rounds_;  // no take() waits for a sampler that has stopped
        stopped_ = true;
    }

    void watch(const std::string& database) {
        pqxx::nontransaction query(connection_);
        const int own = query.exec("SELECT pg_backend_pid()")[0][0].as<int>();
        while (!stop_) {
            const pqxx::result backends = query.exec_params(
                "SELECT pid FROM pg_stat_activity WHERE datname = $1 AND pid <> $2 AND backend_type = 'client backend'",
                database, own);
            for (const pqxx::row& row : backends) {
                const long peak = peak_kib(row[0].as<int>());
                if (peak <= 0) continue;
                std::lock_guard lock(mutex_);
                largest_ = std::max(largest_, peak);
                smallest_ = smallest_ == 0 ? peak : std::min(smallest_, peak);
            }
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    pqxx::connection connection_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> stopped_{false};
    std::atomic<long> rounds_{0};
    std::mutex mutex_;  // guards largest_ and smallest_
    long largest_ = 0;
    long smallest_ = 0;
    std::thread thread_;
};

struct Figures {
    std::vector<long> peaks;    // KiB, per turn
    std::vector<double> times;  // ms, per turn
};

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 6;
    long huge_mib = 20;
    long own_mib = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--turns") turns = std::max(1, std::atoi(argv[i + 1]));
        if (flag == "--huge-mib") huge_mib = std::max(1L, std::atol(argv[i + 1]));
        if (flag == "--own-mib") own_mib = std::max(1L, std::atol(argv[i + 1]));
    }
    if (!irvo::bench::ChatBenchBackEnd::database_given("turn_database_memory_bench")) return 1;

    irvo::bench::ChatBenchBackEnd back_end;
    std::FILE* const out = back_end.out;
    const irvo::test::TempFolder& scratch = back_end.scratch;
    const std::string& database = back_end.database;
    irvo::fakes::FakeCloud& cloud = back_end.cloud;
    cloud.on("POST", "/api/local/chat", irvo::fakes::chat_reply(std::string(300, 'a') + "."));
    const irvo::UserId user = back_end.user;
    irvo::Application& app = back_end.app;
    irvo::HttpServer server(app, "127.0.0.1", 0);
    server.start();
    const int port = server.port();

    // Two conversations alike, with a few ordinary messages, but for one message of huge_mib MiB
    // in the second (made by the database itself: random hex words), older than the turns to come.
    const std::int64_t ordinary = irvo::storage::create_conversation(user, std::string("ordinary")).value();
    const std::int64_t with_huge = irvo::storage::create_conversation(user, std::string("huge")).value();
    for (const std::int64_t conversation : {ordinary, with_huge}) {
        for (int i = 0; i < 4; ++i) {
            irvo::storage::insert_message(user, irvo::ConversationId{conversation}, i % 2 == 0 ? "user" : "assistant",
                                          "An ordinary message about the tides, number " + std::to_string(i) + ".");
        }
        if (conversation == with_huge) {
            irvo::storage::DbScope scope = irvo::storage::db();
            scope.exec(
                "INSERT INTO messages (conversation_id, user_id, role, content) "
                "SELECT $1, $2, 'user', string_agg(md5(i::text), ' ') FROM generate_series(1, $3) i",
                with_huge, user, huge_mib * 1024 * 1024 / 33);
            scope.commit();
        }
    }

    auto sampler_owner = std::make_unique<BackendSampler>(database);
    BackendSampler& sampler = *sampler_owner;
    const std::string message = "What did we say about the tides, and how do they compare with last week?";
    std::map<std::int64_t, Figures> figures;
    for (int turn = 0; turn < turns; ++turn) {
        for (const std::int64_t conversation : {ordinary, with_huge}) {
            sampler.take();
            const irvo::bench::TurnTimes times = irvo::bench::chat_turn(port, conversation, message);
            const double time = times.end;
            if (time < 0) {
                std::fprintf(out, "the answer began:\n%s\n", times.answer_start.c_str());
                std::fflush(stdout);
                std::ifstream log(scratch.path() / "turns.log");
                std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
                std::fprintf(out, "a turn failed; its log ends:\n%s\n",
                             text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
                return 1;
            }
            figures[conversation].times.push_back(time);
            figures[conversation].peaks.push_back(sampler.take());
        }
    }

    // A turn whose own message is huge: when its answer starts and ends, and how many embeddings
    // requests its vector memory makes.
    cloud.clear_requests();
    std::string own_message;
    while (own_message.size() < static_cast<std::size_t>(own_mib) << 20) {
        own_message += "The quarterly figures of region " + std::to_string(own_message.size() % 997) + " went up. ";
    }
    const irvo::bench::TurnTimes own =
        irvo::bench::chat_turn(port, irvo::storage::create_conversation(user, std::string("own")).value(), own_message);
    std::size_t embedding_requests = 0;
    for (const irvo::fakes::RecordedRequest& request : cloud.requests()) {
        if (request.path == "/api/local/embeddings") ++embedding_requests;
    }
    server.stop();

    std::fprintf(out, "database backends' peak resident size per chat turn, %d turns per conversation\n", turns);
    std::fprintf(out, "(largest VmHWM of the turn's backends; a fresh backend's is about %.1f MiB)\n",
                 sampler.smallest() / 1024.0);
    for (const auto& [conversation, label] :
         {std::pair{ordinary, std::string("ordinary conversation")},
          std::pair{with_huge, "with a " + std::to_string(huge_mib) + " MiB message"}}) {
        const Figures& f = figures[conversation];
        std::fprintf(out, "  %-28s peak median %8.1f MiB   max %8.1f MiB   turn median %8.1f ms\n", label.c_str(),
                     median(f.peaks) / 1024.0, *std::max_element(f.peaks.begin(), f.peaks.end()) / 1024.0,
                     median(f.times));
    }
    std::fprintf(out,
                 "a turn whose own message holds %ld MiB: first byte of the answer after %.1f ms, end of the stream "
                 "after %.1f ms, %zu embeddings requests\n",
                 own_mib, own.first_byte, own.end, embedding_requests);
    std::fflush(out);
    sampler_owner.reset();

    return 0;
}
