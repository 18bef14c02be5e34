// Steady readers of the two streamed answers of the running server, each on a connection with the
// system's default buffers: a chat turn whose <mib> MiB answer the fake cloud gives
// (POST /api/chat/stream) and the message list of a conversation holding that answer
// (GET /api/conversations/{cid}/messages). Per answer, one reader at each rate (2, 4, 16 and
// 64 kB/s and 4 MB/s) at once reads at its rate for <slow> seconds (several of the server's 10 s
// stall limits: a reader the server takes for one that does not read is cut within them), then
// as fast as it can; each says whether its answer came whole and correct, or after how many bytes
// and seconds it was cut. Beside them, the reference: one reader that takes the same answer as
// fast as it comes, alone, and its time. With --beside, the same readers of another build's
// embrix follow in the same run, and the figures of both are printed side by side.
//
//   slow_reader_bench [--mib 16] [--slow 90] [--embrix <program>] [--beside <another build's embrix>]
//
// Starts each embrix against a loopback fake cloud, in a database of its own
// ("irvo_slow_reader_bench", made afresh for each and dropped at the end) holding the cloud key;
// bench/slow_reader_bench.sh starts a throwaway cluster first.

#include <sys/socket.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/quietly.h"
#include "tarvel/chat/chat.h"
#include "tarvel/storage/storage.h"
#include "tests/http/raw_clients.h"
#include "tests/support/repeat.h"

namespace {

namespace fs = std::filesystem;
using irvo::bench::BenchServer;
using irvo::bench::Clock;
using irvo::bench::milliseconds_since;
const std::string kDatabase = "irvo_slow_reader_bench";

struct Options {
    int mib = 16;
    int slow = 90;
    std::string embrix = (fs::path(IRVO_BINARY_DIR) / "embrix").string();
    std::string beside;  // another build's embrix, measured after the first when given
};

// What one reader took: the body (chunks joined) when it came whole, and how long it read.
struct Taken {
    std::string body;
    bool whole = false;
    std::size_t bytes = 0;  // of the raw answer, head included
    double seconds = 0;
};

Taken read_one(int port, const std::string& request, double bytes_per_second, std::chrono::seconds slow) {
    Taken taken;
    const Clock::time_point began = Clock::now();
    const irvo::UniqueFd socket = irvo::test::connect_to(port);
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return taken;
    }
    const irvo::test::SteadyRead read =
        irvo::test::read_at_rate(socket, bytes_per_second, slow, [](const std::string& answer) {
            return answer.ends_with("\r\n0\r\n\r\n");
        });
    taken.seconds = milliseconds_since(began) / 1000.0;
    taken.bytes = read.answer.size();
    if (const std::optional<std::string> body = irvo::test::chunked_body(read.answer)) {
        taken.body = *body;
        taken.whole = true;
    }
    return taken;
}

const std::vector<double> kRates = {2e3, 4e3, 16e3, 64e3, 4e6};

// One reader's line: its verdict, the raw bytes it took and for how long it read.
struct Row {
    std::string verdict;
    std::size_t bytes = 0;
    double seconds = 0;
};

// The readers of one answer: one row per rate of kRates, then the unthrottled reader's.
struct Section {
    std::string title;
    std::vector<Row> rows;
};

// Every rate's reader of `request` at once, then the reference alone; `correct` checks a body.
Section readers_of(const std::string& what, const BenchServer& server, const std::function<std::string()>& request,
                   const Options& options, const std::function<bool(const std::string&)>& correct) {
    const std::vector<double>& rates = kRates;
    std::vector<std::string> requests;
    for (std::size_t i = 0; i < rates.size(); ++i) requests.push_back(request());
    std::vector<Taken> taken(rates.size());
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        readers.emplace_back([&, i] {
            taken[i] = read_one(server.port, requests[i], rates[i], std::chrono::seconds(options.slow));
        });
    }
    for (std::thread& reader : readers) reader.join();
    taken.push_back(read_one(server.port, request(), 1e12, std::chrono::seconds(0)));
    Section section{what, {}};
    for (const Taken& t : taken) {
        const std::string verdict = !t.whole ? "cut short" : correct(t.body) ? "whole" : "whole but wrong";
        section.rows.push_back({verdict, t.bytes, t.seconds});
    }
    return section;
}

// Both answers' readers of `embrix`, which answers chat turns with the cloud key stored.
std::vector<Section> run(const Options& options, const std::string& embrix) {
    std::printf("reading from %s ...\n", embrix.c_str());
    BenchServer server(embrix, kDatabase, std::chrono::seconds(600));
    irvo::bench::quietly([] {
        irvo::storage::upsert_local_settings(irvo::storage::ensure_local_user_id(), std::string("sk-bench"));
    });
    const std::string answer = irvo::test::repeat_to_size("A long answer. ", static_cast<std::size_t>(options.mib) << 20);
    const std::string stored = answer.substr(0, answer.find_last_not_of(' ') + 1);
    server.cloud.on("POST", "/api/local/chat", irvo::fakes::chat_reply(answer));
    const auto new_conversation = [&] {
        const irvo::bench::Answer made = server.post_json("/api/conversations", R"({"title": "Slow readers"})");
        if (made.status != 200) throw std::runtime_error("conversation: " + made.body);
        return irvo::parse_json(made.body).at("id").get<std::int64_t>();
    };
    const std::string host = "\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n";

    std::vector<Section> sections;
    std::int64_t listed = 0;  // the last conversation: the unthrottled reader's, stored whatever the build
    sections.push_back(readers_of(
        "chat answer of " + std::to_string(options.mib) + " MiB (POST /api/chat/stream)", server,
        [&] {
            const std::int64_t cid = new_conversation();
            listed = cid;
            const std::string body = irvo::dumps_compact(irvo::Json{{"message", "Tell me everything."}, {"conversation_id", cid}});
            return "POST /api/chat/stream HTTP/1.1" + host + "Content-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
        },
        options,
        [&](const std::string& body) {
            return body.ends_with("data: {\"done\": true}\n\n") && irvo::chat::read_event_stream(body).reply == stored;
        }));

    // The list of the unthrottled reader's conversation, once its answer is stored.
    const std::string path = "/api/conversations/" + std::to_string(listed) + "/messages";
    Poco::Net::HTTPRequest get(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    std::string whole;
    for (const Clock::time_point until = Clock::now() + std::chrono::seconds(120); Clock::now() < until;) {
        const irvo::bench::Answer list = server.send(get, nullptr);
        if (list.status == 200 && irvo::parse_json(list.body).at("messages").size() == 2) {
            whole = list.body;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (whole.empty()) throw std::runtime_error("the unthrottled reader's answer was not stored");
    sections.push_back(readers_of(
        "message list of " + std::to_string(whole.size() >> 20) + " MiB (GET " + path + ")", server,
        [&] { return "GET " + path + " HTTP/1.1" + host + "\r\n"; }, options,
        [&](const std::string& body) { return body == whole; }));
    return sections;
}

std::string rate_name(double rate) {
    return rate >= 1e6 ? std::to_string(static_cast<int>(rate / 1e6)) + " MB/s"
                       : std::to_string(static_cast<int>(rate / 1e3)) + " kB/s";
}

// Each answer's readers, one column of verdict, bytes and seconds per build.
void print_side_by_side(const std::vector<std::string>& builds, const std::vector<std::vector<Section>>& figures) {
    for (std::size_t b = 0; b < builds.size(); ++b) std::printf("build %zu: %s\n", b + 1, builds[b].c_str());
    for (std::size_t s = 0; s < figures.front().size(); ++s) {
        std::printf("\n%s:\n  %-12s", figures.front()[s].title.c_str(), "reader");
        for (std::size_t b = 0; b < builds.size(); ++b) std::printf(" | build %zu: %-16s %10s %7s", b + 1, "answer", "bytes", "seconds");
        std::printf("\n");
        for (std::size_t r = 0; r <= kRates.size(); ++r) {
            std::printf("  %-12s", r < kRates.size() ? rate_name(kRates[r]).c_str() : "unthrottled");
            for (const std::vector<Section>& build : figures) {
                const Row& row = build[s].rows[r];
                std::printf(" | %-25s %10zu %7.1f", row.verdict.c_str(), row.bytes, row.seconds);
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!irvo::bench::read_flags(argc, argv, {{"--mib", &options.mib}, {"--slow", &options.slow}},
                                 {{"--embrix", &options.embrix}, {"--beside", &options.beside}})) {
        std::cerr << "usage: slow_reader_bench [--mib 16] [--slow 90] [--embrix <program>] [--beside <program>]\n";
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return irvo::bench::run_then_drop("slow_reader_bench", kDatabase, [&] {
        std::vector<std::string> builds = {options.embrix};
        if (!options.beside.empty()) builds.push_back(options.beside);
        std::printf("Each throttled reader reads at its rate for the first %d s (%d MiB at 2 kB/s would take "
                    "%.1f h), then as fast as it can.\n",
                    options.slow, options.mib, options.mib * 1048576.0 / 2e3 / 3600);
        std::vector<std::vector<Section>> figures;
        for (const std::string& embrix : builds) figures.push_back(run(options, embrix));
        print_side_by_side(builds, figures);
    });
}
