// Chat turn latency: POST "/api/chat/stream" turns served by the back end's own HTTP server in
// this process, against a fake cloud on loopback that answers at once. Prints, over the turns,
// the time from the POST to the first event byte, to the end of the answer ({"done": true}) and
// to the end of the stream (the answer stored), p50 and p99, beside what the same run measures
// for a bare loopback HTTP round trip and a bare database connect, and the database connections
// and cloud calls one turn makes (each turn of one conversation counted by itself, and on average). The turn's own work is measured on first turns of fresh
// conversations, each beside a direct replay of the database operations and cloud calls that the
// chat road makes it do: the difference of the two p50 is what our own code adds.
//
//   chat_turn_bench [--turns N]      (run through bench/chat_turn_bench.sh, which starts a
//                                      throwaway database and exports IRVO_DB_*)

#include <sys/resource.h>
#include <unistd.h>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <pqxx/pqxx>

#include "tarvel/chat/chat.h"
#include "tarvel/core/core.h"
#include "tarvel/memory/memory.h"
#include "tarvel/projects/projects.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "common/http/http.h"
#include "common/http_client/http_client.h"
#include "common/json/json.h"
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

struct Spread {
    double p50 = 0, p99 = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
    };
    return {at(0.50), at(0.99)};
}

// One request on a fresh connection, as a browser's fetch would make it; times the first body
// byte, the chunk holding `marker` and the end of the answer.
struct Timing {
    double first_byte = 0, marker = 0, end = 0;
    int status = 0;
};

Timing request(int port, const std::string& method, const std::string& path, const std::string& body,
               const std::string& marker = "") {
    const Clock::time_point started = Clock::now();
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)));
    socket.setNoDelay(true);
    std::string text =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n";
    if (!body.empty()) {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    text += "\r\n" + body;
    socket.sendBytes(text.data(), static_cast<int>(text.size()));
    Timing timing;
    std::string received;
    std::size_t body_start = std::string::npos;
    char buffer[65536];
    for (int got; (got = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(got));
        const Clock::time_point now = Clock::now();
        if (body_start == std::string::npos && (body_start = received.find("\r\n\r\n")) != std::string::npos) {
            body_start += 4;
            timing.status = std::atoi(received.substr(9, 3).c_str());
        }
        if (body_start != std::string::npos && timing.first_byte == 0 && received.size() > body_start) {
            timing.first_byte = ms(now - started);
        }
        if (!marker.empty() && timing.marker == 0 && received.find(marker) != std::string::npos) {
            timing.marker = ms(now - started);
        }
    }
    timing.end = ms(Clock::now() - started);
    return timing;
}

// CPU time of this whole process (server, fake cloud and client), user and system.
double process_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto total = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return total(usage.ru_utime) + total(usage.ru_stime);
}

std::int64_t sessions(const std::string& database) {
    pqxx::connection connection(irvo::storage::connection_string(database));
    pqxx::nontransaction query(connection);
    return query.exec_params("SELECT sessions FROM pg_stat_database WHERE datname = $1", database)[0][0]
        .as<std::int64_t>();
}

// What a first turn of a conversation does outside our own code, made directly in the same
// order: every database operation (on the connections the turn shares them on) and the cloud calls.
void replay_first_turn(irvo::UserId user, irvo::ConversationId conversation, const std::string& message,
                       const std::string& answer, const std::string& cloud_url) {
    using namespace irvo;
    {  // the local user, the conversation's owner, its outsider mark and its project
        storage::DbScope scope = storage::db();
        storage::ensure_local_user_id(scope);
        storage::is_users_conversation(scope, user, conversation);
        storage::holds_outsider_text(scope, conversation);
        scope.exec("SELECT project_id FROM conversations WHERE id = $1 AND user_id = $2", conversation, user);
    }
    const MessageId asked = storage::insert_message(user, conversation, "user", message);
    {  // the history, the summary and the facts
        storage::DbScope scope = storage::db();
        storage::list_recent_messages(scope, conversation,
                                      {.budget = memory::MAX_HISTORY_CHARS,
                                       .max_rows = memory::MAX_HISTORY_TURNS,
                                       .trimmed = true,
                                       .except_id = asked});
        memory::get_conversation_summary(scope, conversation);
        memory::get_recent_memory_facts(scope, user, 16);
    }
    {  // both recall searches, with one query embedding
        memory::SharedQueryEmbedding shared;
        memory::search_vector_memory_for_conversation(message, user, conversation, 4, 200, &shared);
        memory::search_vector_memory_snippets(user, message, 4, 500, &shared);
    }
    storage::get_local_settings(user);
    http_post_json(cloud_url + "/api/local/chat",
                   dumps_ascii(Json{{"messages", Json::array({Json{{"role", "user"}, {"content", message}}})}}));
    const MessageId answered = storage::insert_message(user, conversation, "assistant", answer);
    memory::maybe_update_conversation_summary(conversation, user, std::string("sk-bench"));
    const storage::ConversationWatch watch(user, conversation);
    memory::insert_vector_memory_for_message(watch, answered, answer, "assistant");
    memory::insert_vector_memory_for_message(watch, asked, message, "user");
}

}  // namespace

int main(int argc, char** argv) {
    int turns = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--turns") turns = std::max(20, std::atoi(argv[i + 1]));
    }
    if (!irvo::bench::ChatBenchBackEnd::database_given("chat_turn_bench")) return 1;

    irvo::bench::ChatBenchBackEnd back_end;
    std::FILE* const out = back_end.out;
    const irvo::test::TempFolder& scratch = back_end.scratch;
    const std::string& database = back_end.database;
    irvo::fakes::FakeCloud& cloud = back_end.cloud;
    const std::string answer = std::string(248, 'a') + ".";  // three pieces, stored with its vector memory
    cloud.on_request("POST", "/api/local/chat", irvo::fakes::turn_script({irvo::fakes::replies(answer)}));
    cloud.on("GET", "/ping", irvo::fakes::json_reply(200, "{}"));
    const irvo::UserId user = back_end.user;
    irvo::Application& app = back_end.app;
    app.add_route("GET", "/bench/ping", {}, [](irvo::Request&) -> irvo::Response { return Json::object(); });
    irvo::HttpServer server(app, "127.0.0.1", 0);
    server.start();
    const int port = server.port();

    // Bare costs measured in the same run.
    std::vector<double> round_trips, connects, scopes;
    double scope_cpu = 0;
    for (int i = 0; i < 200; ++i) round_trips.push_back(request(port, "GET", "/bench/ping", "").end);
    std::vector<double> cloud_trips;
    for (int i = 0; i < 50; ++i) {
        const Clock::time_point started = Clock::now();
        irvo::http_post_json(cloud.base_url() + "/api/local/embeddings", R"({"texts": ["a"]})");
        cloud_trips.push_back(ms(Clock::now() - started));
    }
    for (int i = 0; i < 50; ++i) {
        Clock::time_point started = Clock::now();
        { pqxx::connection connection(irvo::storage::connection_string(database)); }
        connects.push_back(ms(Clock::now() - started));
        started = Clock::now();
        const double cpu = process_cpu_ms();
        { irvo::storage::DbScope scope = irvo::storage::db(); }
        scope_cpu += process_cpu_ms() - cpu;
        scopes.push_back(ms(Clock::now() - started));
    }

    const std::string message = "Tell me something nice about the sea and its tides";
    const auto chat_body = [&](irvo::ConversationId conversation) {
        return irvo::dumps_compact(Json{{"message", message}, {"conversation_id", conversation}});
    };
    const auto run_turn = [&](irvo::ConversationId conversation) {
        const Timing timing = request(port, "POST", "/api/chat/stream", chat_body(conversation), "\"done\": true");
        if (timing.status != 200 || timing.marker == 0) {
            std::fprintf(out, "a turn failed (status %d); see %s\n", timing.status,
                         (scratch.path() / "turns.log").c_str());
            std::fflush(out);
            std::exit(1);
        }
        return timing;
    };

    // One turn alone, first in its conversation: the connections and cloud calls it makes.
    for (int i = 0; i < 3; ++i) run_turn(irvo::storage::create_conversation(user, std::string("New chat")));  // warm up
    const irvo::ConversationId first = irvo::storage::create_conversation(user, std::string("New chat"));
    usleep(300000);
    std::int64_t before = sessions(database);
    cloud.clear_requests();
    run_turn(first);
    usleep(300000);
    const std::int64_t turn_connections = sessions(database) - before - 1;
    std::map<std::string, int> turn_calls;
    for (const auto& call : cloud.requests()) ++turn_calls[call.path];

    // Each turn of one conversation of ten, counted by itself: the turns that summarise and title
    // it are among them.
    std::vector<std::int64_t> by_turn;
    {
        const irvo::ConversationId counted = irvo::storage::create_conversation(user, std::string("New chat"));
        for (int i = 0; i < 10; ++i) {
            usleep(300000);
            before = sessions(database);
            run_turn(counted);
            usleep(300000);
            by_turn.push_back(sessions(database) - before - 1);
        }
    }

    // The measured turns: ten per conversation, so summary and title updates come in as they would.
    std::vector<double> first_bytes, dones, ends;
    irvo::ConversationId conversation;
    usleep(300000);
    before = sessions(database);
    cloud.clear_requests();
    const double cpu_before = process_cpu_ms();
    for (int i = 0; i < turns; ++i) {
        if (i % 10 == 0) conversation = irvo::storage::create_conversation(user, std::string("New chat"));
        const Timing timing = run_turn(conversation);
        first_bytes.push_back(timing.first_byte);
        dones.push_back(timing.marker);
        ends.push_back(timing.end);
    }
    const double cpu_per_turn = (process_cpu_ms() - cpu_before) / turns;
    usleep(300000);
    const double connections_per_turn =
        static_cast<double>(sessions(database) - before - 1 - (turns + 9) / 10 /* the conversations made */) / turns;
    const double cloud_calls_per_turn = static_cast<double>(cloud.requests().size()) / turns;
    std::map<std::string, int> calls_by_path;
    for (const auto& call : cloud.requests()) ++calls_by_path[call.path];

    // First turns of fresh conversations, each beside a direct replay of the database operations
    // and cloud calls that the chat road makes it do, taken in turn so that both see the same load.
    std::vector<double> firsts, replays;
    for (int i = 0; i < std::max(20, turns / 4); ++i) {
        firsts.push_back(run_turn(irvo::storage::create_conversation(user, std::string("New chat"))).end);
        const irvo::ConversationId other = irvo::storage::create_conversation(user, std::string("New chat"));
        const Clock::time_point started = Clock::now();
        replay_first_turn(user, other, message, answer, cloud.base_url());
        replays.push_back(ms(Clock::now() - started));
    }

    server.stop();
    const Spread rtt = spread(round_trips), connect = spread(connects), scope = spread(scopes);
    const Spread first_byte = spread(first_bytes), done = spread(dones), end = spread(ends);
    std::fprintf(out, "chat turn against a fake cloud that answers at once, %d turns (10 per conversation)\n", turns);
    std::fprintf(out, "  POST to first event byte   p50 %8.2f ms   p99 %8.2f ms\n", first_byte.p50, first_byte.p99);
    std::fprintf(out, "  POST to end of answer      p50 %8.2f ms   p99 %8.2f ms\n", done.p50, done.p99);
    std::fprintf(out, "  POST to end of stream      p50 %8.2f ms   p99 %8.2f ms   (answer stored)\n", end.p50, end.p99);
    std::fprintf(out, "same run:\n");
    std::fprintf(out, "  bare loopback HTTP round trip  p50 %6.3f ms   p99 %6.3f ms\n", rtt.p50, rtt.p99);
    std::fprintf(out, "  embeddings call to the fake cloud  p50 %6.3f ms   p99 %6.3f ms\n", spread(cloud_trips).p50,
                 spread(cloud_trips).p99);
    std::fprintf(out, "  bare database connect          p50 %6.2f ms   p99 %6.2f ms\n", connect.p50, connect.p99);
    std::fprintf(out, "  db() (connect + extension check) p50 %6.2f ms, CPU of this process %.2f ms each\n", scope.p50,
                 scope_cpu / 50);
    std::fprintf(out, "one turn, first in its conversation: %lld database connections; cloud calls:",
                 static_cast<long long>(turn_connections));
    for (const auto& [path, count] : turn_calls) std::fprintf(out, " %s x%d", path.c_str(), count);
    std::fprintf(out, "\neach turn of one conversation of ten: database connections");
    for (const std::int64_t count : by_turn) std::fprintf(out, " %lld", static_cast<long long>(count));
    std::fprintf(out, " (most %lld)\n", static_cast<long long>(*std::max_element(by_turn.begin(), by_turn.end())));
    std::fprintf(out, "over the measured turns: %.2f database connections and %.2f cloud calls per turn (",
                 connections_per_turn, cloud_calls_per_turn);
    const char* separator = "";
    for (const auto& [path, count] : calls_by_path) {
        std::fprintf(out, "%s%s %.2f", separator, path.c_str(), static_cast<double>(count) / turns);
        separator = ", ";
    }
    std::fprintf(out, ")\n");
    const Spread first_turn = spread(firsts), replay = spread(replays);
    std::fprintf(out, "first turn of a conversation, %zu of them:\n", firsts.size());
    std::fprintf(out, "  POST to end of stream                                   p50 %8.2f ms\n", first_turn.p50);
    std::fprintf(out, "  its database operations and cloud calls, made directly  p50 %8.2f ms\n", replay.p50);
    std::fprintf(out, "  own work of the turn (the difference)                   p50 %8.2f ms\n",
                 first_turn.p50 - replay.p50);
    const double own = end.p50 - connections_per_turn * scope.p50 - cloud_calls_per_turn * rtt.p50;
    std::fprintf(out, "wall time left after connections x db() p50 and cloud calls x round trip p50: %.2f ms\n", own);
    std::fprintf(out,
                 "CPU time per turn of this process (server, fake cloud and client together): %.2f ms,\n"
                 "  of which %.2f ms outside the connections' set-up (CPU per turn - connections x db() CPU)\n",
                 cpu_per_turn, cpu_per_turn - connections_per_turn * scope_cpu / 50);
    std::fflush(out);

    return 0;
}
