// A chat turn that carries one attachment: the server's peak memory over a turn with one large
// attachment, and the time to the first byte of the answer with a 1 MiB and an 8 MiB one. The
// back end serves in a child process (this program again, with --serve), so that its peak
// resident size (VmHWM) holds the server's work alone; the fake cloud that answers at once, and
// the client that sends the turns, stay in this process. Each peak is read in a fresh child: after
// a small turn that warms it, then after the large turn; the first bytes are timed in one child
// over turns of fresh conversations of a user whose vector memory holds a few earlier messages (so
// that the turn's recall runs beside the rest of its preparation), after one untimed turn. Each
// figure is shown for an image (bytes that start as a PNG does) and for another file (random
// bytes named "data.bin", which the turn names in a note).
//
//   attachment_turn_bench [--mib M] [--peaks P] [--turns N]
//       M: the large attachment in MiB (70 unless told); P: children whose peak is read per kind
//       (3); N: timed turns per size and kind (15). Run through bench/attachment_turn_bench.sh,
//       which starts a throwaway database and exports IRVO_DB_*.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "common/base64/base64.h"
#include "common/http/http.h"
#include "common/json/json.h"
#include "bench/bench_support.h"
#include "bench/chat_bench_back_end.h"
#include "bench/chat_turn_times.h"
#include "tests/fakes/fake_cloud.h"

namespace {

using irvo::Json;

constexpr const char* kMessage = "What did we say about the quarterly figures of region four?";

// ---- the server child

// Serves the chat and conversation routes with `cloud` as the cloud; prints "<port> <ids of
// `conversations` fresh conversations>" on its output, then serves until its input ends.
int serve(const std::string& cloud, int conversations) {
    irvo::bench::ChatBenchBackEnd back_end;
    irvo::core::Settings settings = irvo::core::settings();
    settings.CLOUD_BASE_URL = cloud;
    irvo::core::install_settings(settings);
    std::filesystem::create_directories(settings.UPLOADS_DIR);  // as the server's settings make it
    const irvo::UserId user = back_end.user;
    back_end.remember_earlier_messages();
    irvo::HttpServer server(back_end.app, "127.0.0.1", 0);
    server.start();
    std::string line = std::to_string(server.port());
    for (int i = 0; i < conversations; ++i) {
        line += " " + std::to_string(irvo::storage::create_conversation(user, std::string("turn")).value());
    }
    std::fprintf(back_end.out, "%s\n", line.c_str());
    std::fflush(back_end.out);
    for (std::string ignored; std::getline(std::cin, ignored);) {
    }
    server.stop();
    return 0;
}

// ---- this process: the client

struct Child {
    pid_t pid = -1;
    int input = -1;  // its standard input: closing it ends the child
    int port = 0;
    std::vector<std::int64_t> conversations;
    std::size_t used = 0;

    std::int64_t next_conversation() {
        if (used == conversations.size()) {
            std::fprintf(stderr, "the child ran out of conversations\n");
            std::exit(1);
        }
        return conversations[used++];
    }
};

Child start_child(const std::string& self, const std::string& cloud, int conversations) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(to_child[0], STDIN_FILENO);
        ::dup2(from_child[1], STDOUT_FILENO);
        ::close(to_child[0]);
        ::close(to_child[1]);
        ::close(from_child[0]);
        ::close(from_child[1]);
        const std::string count = std::to_string(conversations);
        ::execl(self.c_str(), self.c_str(), "--serve", cloud.c_str(), count.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    std::string line;
    for (char c; ::read(from_child[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
    ::close(from_child[0]);
    Child child;
    child.pid = pid;
    child.input = to_child[1];
    std::size_t at = 0;
    for (std::size_t end; at < line.size(); at = end + 1) {
        end = std::min(line.find(' ', at), line.size());
        const long long value = std::atoll(line.substr(at, end - at).c_str());
        if (child.port == 0) {
            child.port = static_cast<int>(value);
        } else {
            child.conversations.push_back(value);
        }
    }
    if (child.port == 0) {
        std::fprintf(stderr, "the server child did not start\n");
        std::exit(1);
    }
    return child;
}

void stop_child(Child& child) {
    ::close(child.input);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
}

// The peak resident size of a process so far, in MiB.
double peak_mib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return static_cast<double>(std::atoll(line.c_str() + 6)) / 1024.0;
    }
    return -1;
}

// `size` bytes that the same seed always makes alike; an image's start as a PNG's.
std::string attachment_bytes(std::size_t size, bool image, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        byte = static_cast<char>(state >> 24);
    }
    if (image) {
        const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        bytes.replace(0, std::min(png.size(), size), png.substr(0, std::min(png.size(), size)));
    }
    return bytes;
}

// One turn's request body with one attachment of `bytes`.
std::string turn_body(std::int64_t conversation, const std::string& bytes, bool image) {
    const Json attachment{{"name", image ? "picture.png" : "data.bin"},
                          {"data_url", std::string(image ? "data:image/png;base64," : "data:application/"
                                                                                      "octet-stream;base64,") +
                                           irvo::base64_encode(bytes)}};
    return irvo::dumps_compact(
        Json{{"message", kMessage}, {"conversation_id", conversation}, {"attachments", Json::array({attachment})}});
}

// One turn on a fresh connection: the time to the first byte of the answer's body; -1 when the
// turn did not answer in full.
double turn(int port, const std::string& body) {
    const auto started = std::chrono::steady_clock::now();
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    socket.setReceiveTimeout(Poco::Timespan(600, 0));
    const std::string head = "POST /api/chat/stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    socket.sendBytes(head.data(), static_cast<int>(head.size()));
    for (std::size_t sent = 0; sent < body.size();) {
        const int n = socket.sendBytes(body.data() + sent, static_cast<int>(std::min<std::size_t>(body.size() - sent,
                                                                                                    1 << 20)));
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    double first_byte = -1;
    std::string received;
    char buffer[65536];
    for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(got));
        const std::size_t head_end = received.find("\r\n\r\n");
        if (first_byte < 0 && head_end != std::string::npos && received.size() > head_end + 4) {
            first_byte = irvo::bench::turn_ms(std::chrono::steady_clock::now() - started);
        }
    }
    if (received.compare(0, 12, "HTTP/1.1 200") != 0 || received.find("\"done\": true") == std::string::npos) {
        std::fprintf(stderr, "a turn failed; its answer began:\n%s\n", received.substr(0, 600).c_str());
        std::exit(1);
    }
    return first_byte;
}

struct Figures {
    double median = 0, low = 0, high = 0;
};

Figures figures_of(const std::vector<double>& values) {
    return {irvo::bench::median(values), *std::min_element(values.begin(), values.end()),
            *std::max_element(values.begin(), values.end())};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--serve") return serve(argv[2], std::atoi(argv[3]));
    int mib = 70;
    int peaks = 3;
    int turns = 15;
    if (!irvo::bench::read_flags(argc, argv, {{"--mib", &mib}, {"--peaks", &peaks}, {"--turns", &turns}}) ||
        mib < 1 || peaks < 1 || turns < 1) {
        std::fprintf(stderr, "usage: attachment_turn_bench [--mib M] [--peaks P] [--turns N]\n");
        return 2;
    }
    if (!irvo::bench::ChatBenchBackEnd::database_given("attachment_turn_bench")) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t length = ::readlink(self.c_str(), path, sizeof path - 1);
    if (length <= 0) return 1;
    const std::string program(path, static_cast<std::size_t>(length));

    irvo::fakes::FakeCloud cloud;
    cloud.on("POST", "/api/local/chat", irvo::fakes::chat_reply(std::string(300, 'a') + "."));
    cloud.on_request("POST", "/api/local/embeddings", irvo::fakes::embeddings_for);

    const std::string small = attachment_bytes(1024, true, 1);
    std::printf("chat turn with one attachment (server in a child process, fake cloud on loopback)\n");
    std::printf("peak resident size of the server child, %d children per kind: median (min-max) MiB\n", peaks);
    const std::string large_turn = "after a " + std::to_string(mib) + " MiB turn";
    std::printf("  %-7s %-26s %-26s %-26s\n", "kind", "after a small turn", large_turn.c_str(), "growth");
    for (const bool image : {true, false}) {
        const std::string large = attachment_bytes(static_cast<std::size_t>(mib) << 20, image, 2);
        std::vector<double> before, after, growth;
        for (int run = 0; run < peaks; ++run) {
            Child child = start_child(program, cloud.base_url(), 2);
            turn(child.port, turn_body(child.next_conversation(), attachment_bytes(1024, image, 1), image));
            before.push_back(peak_mib(child.pid));
            {
                const std::string body = turn_body(child.next_conversation(), large, image);
                turn(child.port, body);
            }
            after.push_back(peak_mib(child.pid));
            growth.push_back(after.back() - before.back());
            cloud.clear_requests();
            stop_child(child);
        }
        const auto shown = [](const Figures& f) {
            char text[64];
            std::snprintf(text, sizeof text, "%.0f (%.0f-%.0f)", f.median, f.low, f.high);
            return std::string(text);
        };
        std::printf("  %-7s %-26s %-26s %-26s\n", image ? "image" : "file", shown(figures_of(before)).c_str(),
                    shown(figures_of(after)).c_str(), shown(figures_of(growth)).c_str());
        std::fflush(stdout);
    }

    std::printf("first byte of the answer, %d turns per size after one untimed: median (min-max) ms\n", turns);
    std::printf("  %-7s %-12s %-24s\n", "kind", "attachment", "first byte");
    Child child = start_child(program, cloud.base_url(), 1 + 4 * (turns + 1));
    turn(child.port, turn_body(child.next_conversation(), small, true));
    for (const bool image : {true, false}) {
        for (const int size_mib : {1, 8}) {
            const std::string body_bytes = attachment_bytes(static_cast<std::size_t>(size_mib) << 20, image, 3);
            std::vector<double> first;
            turn(child.port, turn_body(child.next_conversation(), body_bytes, image));
            for (int i = 0; i < turns; ++i) {
                first.push_back(turn(child.port, turn_body(child.next_conversation(), body_bytes, image)));
                cloud.clear_requests();
            }
            const Figures f = figures_of(first);
            std::printf("  %-7s %-12s %.1f (%.1f-%.1f)\n", image ? "image" : "file",
                        (std::to_string(size_mib) + " MiB").c_str(), f.median, f.low, f.high);
            std::fflush(stdout);
        }
    }
    stop_child(child);
    return 0;
}
