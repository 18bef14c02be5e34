// A chat turn whose own message is large: POST "/api/chat/stream" turns served by the back end's
// own HTTP server in this process against a fake cloud that answers at once, each in a fresh
// conversation of a user whose vector memory holds a few earlier messages (so that both recall
// searches run and test their rows). Prints, per message size, the time from the POST to the
// first byte of the answer (the turn's preparation: intake, storage, memory and recall) and to the
// end of its stream, median over the turns, beside an ordinary turn's in the same run.
//
//   huge_message_turn_bench [--turns N] [--mib M]   (the sizes are 2 MiB and M MiB, 32 unless told;
//                           run through bench/huge_message_turn_bench.sh, which starts a throwaway
//                           database and exports IRVO_DB_*)

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "common/http/http.h"
#include "bench/bench_support.h"
#include "bench/chat_bench_back_end.h"
#include "bench/chat_turn_times.h"
#include "tests/fakes/fake_cloud.h"

int main(int argc, char** argv) {
    int turns = 3;
    int mib = 32;
    if (!irvo::bench::read_flags(argc, argv, {{"--turns", &turns}, {"--mib", &mib}})) {
        std::fprintf(stderr, "usage: huge_message_turn_bench [--turns N] [--mib M]\n");
        return 2;
    }
    if (!irvo::bench::ChatBenchBackEnd::database_given("huge_message_turn_bench")) return 1;

    irvo::bench::ChatBenchBackEnd back_end;
    std::FILE* const out = back_end.out;
    back_end.cloud.on("POST", "/api/local/chat", irvo::fakes::chat_reply(std::string(300, 'a') + "."));
    const irvo::UserId user = back_end.user;
    irvo::HttpServer server(back_end.app, "127.0.0.1", 0);
    server.start();
    const int port = server.port();

    back_end.remember_earlier_messages();

    // Messages of the form a user pastes: prose with numbers, made up to the size.
    const auto message_of = [](std::size_t bytes) {
        std::string text = "Here is the report, what do the figures say? ";
        while (text.size() < bytes) {
            text += "The quarterly figures of region " + std::to_string(text.size() % 997) + " went up. ";
        }
        return text;
    };
    struct Size {
        std::string label;
        std::string message;
    };
    const std::vector<Size> sizes = {
        {"ordinary (60 bytes)", "What did we say about the quarterly figures of region four?"},
        {"2 MiB", message_of(std::size_t{2} << 20)},
        {std::to_string(mib) + " MiB", message_of(static_cast<std::size_t>(mib) << 20)}};

    std::fprintf(out, "chat turn with a large own message, median of %d turns each\n", turns);
    std::fprintf(out, "  %-22s %14s %14s\n", "own message", "first byte ms", "stream end ms");
    for (const Size& size : sizes) {
        std::vector<double> first, end;
        for (int turn = 0; turn < turns; ++turn) {
            const irvo::bench::TurnTimes times = irvo::bench::chat_turn(
                port, irvo::storage::create_conversation(user, std::string("turn")).value(), size.message);
            if (times.end < 0) {
                std::fprintf(out, "a turn failed; the answer began:\n%s\n", times.answer_start.c_str());
                return 1;
            }
            first.push_back(times.first_byte);
            end.push_back(times.end);
        }
        std::fprintf(out, "  %-22s %14.1f %14.1f\n", size.label.c_str(), irvo::bench::median(first),
                     irvo::bench::median(end));
        std::fflush(out);
    }
    server.stop();
    return 0;
}
