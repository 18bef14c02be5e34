// Store scale: an ordinary chat turn, and each database statement of one conversation, beside
// the rows of other conversations. One database grows in steps (by default 0, 20,000, 100,000 and
// 200,000 other messages, with half as many vector-memory rows: a year of daily use is about
// 220,000 and 110,000); at each step a fresh conversation of 20 messages is measured. Each figure
// is printed beside the same figure on the empty store, in the same run; the turn also beside the
// same turn on a second database that stays empty, the two taken in turns; the exact nearest
// search over all of the user's memory beside a bare scan of the same rows and a C loop over the
// same vectors (also with the extension's sum on the machine's widest vector unit), and beside
// itself as the server would plan it by default (JIT) and without parallel workers, all taken in
// turns; on the largest store, when it holds 100,000 vector rows or more, the nearest search on a
// new connection and the turn against that C loop, the floor. Last, on the largest store: init_db
// building the indexes (as on a database made before them), init_db again, and the build that
// init_db leaves to the serving server. The database's pool and the system's huge pages are
// printed first.
//
//   store_scale_bench [--levels 0,20000,100000,200000] [--runs 7]
//
// Run it through bench/store_scale_bench.sh, which starts a throwaway cluster (the test cluster,
// with the embedded database's pool) and exports IRVO_DB_*. The turns' log lines go to a scratch file that the output names.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <pqxx/pqxx>

#include "bench/bench_support.h"
#include "bench/chat_bench_back_end.h"
#include "bench/chat_turn_times.h"
#include "bench/nearest_scan.h"
#include "common/http/http.h"
#include "tarvel/memory/memory.h"
#include "tarvel/memory/recall_text.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/storage_internal.h"
#include "tarvel/storage/uncalled/uncalled.h"
#include "tests/fakes/fake_cloud.h"
#include "tests/fakes/turn_script.h"

extern "C" {
#include "extensions/vector/src/inner_product.h"
}

namespace {

using irvo::ConversationId;
using irvo::UserId;
using irvo::bench::Clock;
using irvo::bench::median_ms;
using irvo::bench::milliseconds_since;
using irvo::storage::DbScope;

// Words made of letters, texts of 200 of them (about 1,300 characters) and 1,000 vectors, from
// which every stored row takes its text and embedding.
const char* const kVocabularySql = R"(
CREATE TABLE bench_words AS SELECT i, substr(translate(md5(i::text), '0123456789', 'ghijklmnop'), 1, 2 + i % 9) AS w
    FROM generate_series(0, 4999) i;
CREATE TABLE bench_texts AS SELECT t, (SELECT string_agg(w, ' ' ORDER BY k) FROM generate_series(1, 200) k
    JOIN bench_words ON i = (hashint4(t * 1000 + k) & 2147483647) % 5000) AS body
    FROM generate_series(0, 999) t;
CREATE TABLE bench_vecs AS SELECT v, (SELECT array_agg((hashint4(v * 2000 + i) % 1000)::float8 / 40000 ORDER BY i)
    FROM generate_series(1, 1536) i)::vector AS e FROM generate_series(0, 999) v;)";

// The vector of a stored row: bench_vecs row (message_id * 13) % 1000.
constexpr std::int64_t kVectorOf = 13;

// Other conversations' messages $1 to $2 - 1 (by number): conversations of 40 starting at id
// $3, user and assistant in turn, 100 to 1,199 characters, two minutes apart over the year
// before; every second message has its vector-memory row, the message's text as its chunk.
const char* const kGrowSql = R"(
WITH m AS (
    INSERT INTO messages (conversation_id, user_id, role, content, created_at)
    SELECT $3::bigint + (g - $1::bigint) / 40, $4::bigint, CASE WHEN g % 2 = 0 THEN 'user' ELSE 'assistant' END,
           left(t.body, (100 + g * 37 % 1100)::int), timestamp '2024-01-01' + g * interval '2 minutes'
    FROM generate_series($1::bigint, $2::bigint - 1) g JOIN bench_texts t ON t.t = g % 1000 ORDER BY g
    RETURNING id, conversation_id, content, created_at)
INSERT INTO vector_memory (user_id, conversation_id, message_id, chunk_index, chunk_text, embedding, created_at)
SELECT $4::bigint, m.conversation_id, m.id, 0, m.content, v.e, m.created_at
FROM m JOIN bench_vecs v ON v.v = m.id * 13 % 1000 WHERE m.id % 2 = 0)";

// 20 messages in conversation $1 of user $2, each with its vector-memory row.
const char* const kSeedSql = R"(
WITH m AS (
    INSERT INTO messages (conversation_id, user_id, role, content)
    SELECT $1::bigint, $2::bigint, CASE WHEN g % 2 = 1 THEN 'user' ELSE 'assistant' END,
           left(t.body, (100 + g * 53 % 700)::int)
    FROM generate_series(1, 20) g JOIN bench_texts t ON t.t = g * 17 % 1000 ORDER BY g
    RETURNING id, content)
INSERT INTO vector_memory (user_id, conversation_id, message_id, chunk_index, chunk_text, embedding)
SELECT $2::bigint, $1::bigint, m.id, 0, m.content, v.e FROM m JOIN bench_vecs v ON v.v = m.id * 13 % 1000)";

const std::string kMessage =
    "Tell me again what we worked out about the tides near the harbour and how they change the sailing plan "
    "for the weekend";
const std::string kAnswer = std::string(248, 'a') + ".";

void maintenance(const std::string& database, const std::string& sql) {
    pqxx::connection connection(irvo::storage::connection_string(database));
    pqxx::nontransaction(connection).exec(sql);
}

// One statement's median on the growing store and on the empty one, taken in turns, ms.
struct Paired {
    std::string name;
    double ms = 0;
    double empty_ms = 0;
};

// The figures of one step.
struct Level {
    std::int64_t messages = 0;                               // other conversations' messages
    std::int64_t vector_rows = 0;                            // vector-memory rows in all
    std::vector<Paired> conversation;                        // statements of one conversation
    std::vector<Paired> own_connection;                      // the same, each on a connection of its own
    std::vector<std::pair<std::string, double>> user_wide;   // over all of the user's memory, ms
    std::vector<std::pair<std::string, double>> references;  // ms
    double turn = 0;
    double empty_turn = 0;  // the same turn on an empty store, taken in turns with it
};

// IRVO_DB_NAME names `database` while the object lives: the server's next connections go there.
// Changed only between turns, while no other thread reads the environment.
class UseDatabase {
public:
    explicit UseDatabase(const std::string& database) {
        if (const char* before = std::getenv("IRVO_DB_NAME")) before_ = before;
        ::setenv("IRVO_DB_NAME", database.c_str(), 1);
    }
    ~UseDatabase() {
        if (before_) {
            ::setenv("IRVO_DB_NAME", before_->c_str(), 1);
        } else {
            ::unsetenv("IRVO_DB_NAME");
        }
    }
    UseDatabase(const UseDatabase&) = delete;
    UseDatabase& operator=(const UseDatabase&) = delete;

private:
    std::optional<std::string> before_;
};

class Store {
public:
    Store(std::string database, UserId user) : database_(std::move(database)), user_(user) {
        UseDatabase use(database_);
        DbScope scope = irvo::storage::db();
        scope.exec(kVocabularySql);
        scope.commit();
        query_vector_ = scope.exec("SELECT e::text FROM bench_vecs WHERE v = 999")[0][0].as<std::string>();
        phrase_ = scope
                      .exec(
                          "SELECT split_part(body, ' ', 10) || ' ' || split_part(body, ' ', 11) || ' ' || "
                          "split_part(body, ' ', 12) FROM bench_texts WHERE t = 5")[0][0]
                      .as<std::string>();
    }

    // Adds other conversations' messages up to `messages` in all, then vacuums and analyzes the
    // tables as the server's autovacuum would.
    void grow_to(std::int64_t messages) {
        constexpr std::int64_t batch = 20000;
        for (std::int64_t from = messages_; from < messages; from += batch) {
            const std::int64_t to = std::min(messages, from + batch);
            UseDatabase use(database_);
            DbScope scope = irvo::storage::db();
            const std::int64_t base =
                scope
                    .exec(
                        "WITH r AS (INSERT INTO conversations (user_id, title, created_at) "
                        "SELECT $1, 'Chat ' || c, timestamp '2024-01-01' + c * interval '1 day' "
                        "FROM generate_series(1, $2::bigint) c RETURNING id) SELECT min(id) FROM r",
                        user_, (to - from + 39) / 40)[0][0]
                    .as<std::int64_t>();
            scope.exec(kGrowSql, from, to, base, user_);
            scope.commit();
            std::fprintf(stderr, "\rstored %lld other messages", static_cast<long long>(to));
        }
        if (messages > messages_) std::fprintf(stderr, "\n");
        messages_ = std::max(messages_, messages);
        maintenance(database_, "VACUUM ANALYZE messages, vector_memory, conversations, memory_facts");
    }

    // A new conversation holding 20 messages and their vector memory.
    ConversationId seeded_conversation() const {
        UseDatabase use(database_);
        const ConversationId conversation = irvo::storage::create_conversation(user_, std::string("New chat"));
        DbScope scope = irvo::storage::db();
        scope.exec(kSeedSql, conversation, user_);
        scope.commit();
        return conversation;
    }

    std::int64_t vector_rows() const {
        UseDatabase use(database_);
        DbScope scope = irvo::storage::db();
        return scope.exec("SELECT count(*) FROM vector_memory")[0][0].as<std::int64_t>();
    }

    // Every stored vector of the user, in row order, as one array of floats.
    std::vector<float> vectors_in_memory() const {
        UseDatabase use(database_);
        DbScope scope = irvo::storage::db();
        std::vector<std::vector<float>> distinct;
        for (const auto& row : scope.exec("SELECT e::text FROM bench_vecs ORDER BY v")) {
            distinct.push_back(parse(row[0].as<std::string>()));
        }
        std::vector<float> rows;
        for (const auto& row :
             scope.exec("SELECT message_id FROM vector_memory WHERE user_id = $1 ORDER BY id", user_)) {
            const auto& vector = distinct[static_cast<std::size_t>(row[0].as<std::int64_t>() * kVectorOf % 1000)];
            rows.insert(rows.end(), vector.begin(), vector.end());
        }
        return rows;
    }

    static std::vector<float> parse(const std::string& text) {
        std::vector<float> out;
        for (const char* p = text.c_str() + 1; *p != '\0' && *p != ']';) {
            char* end = nullptr;
            out.push_back(std::strtof(p, &end));
            p = *end == ',' ? end + 1 : end;
        }
        return out;
    }

    const std::string& database() const { return database_; }
    const std::string& query_vector() const { return query_vector_; }
    const std::string& phrase() const { return phrase_; }
    std::int64_t messages() const { return messages_; }

private:
    std::string database_;
    UserId user_;
    std::int64_t messages_ = 0;
    std::string query_vector_;
    std::string phrase_;
};

// A second database with the schema, the local user and its key, and nothing else: the empty
// store whose turns are taken in turns with the growing store's. Dropped at the end.
class EmptyStore {
public:
    explicit EmptyStore(const std::string& database) : database_(database) {
        irvo::bench::run_on_maintenance("CREATE DATABASE " + database_);
        UseDatabase use(database_);
        irvo::storage::init_db();
        const UserId user = irvo::storage::ensure_local_user_id();
        irvo::storage::upsert_local_settings(user, std::string("sk-bench"));
        store_.emplace(database_, user);
    }
    ~EmptyStore() {
        try {
            irvo::bench::run_on_maintenance("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
        } catch (const std::exception&) {
        }
    }
    EmptyStore(const EmptyStore&) = delete;
    EmptyStore& operator=(const EmptyStore&) = delete;

    Store& store() { return *store_; }

private:
    std::string database_;
    std::optional<Store> store_;
};

Level measure_level(Store& store, Store& empty, UserId user, int port, int runs) {
    using namespace irvo;
    Level level;
    level.messages = store.messages();
    level.vector_rows = store.vector_rows();
    const std::string& vector = store.query_vector();

    // Each statement of one conversation on this store and on the empty one, taken in turns, each
    // store on a connection of its own and with a conversation of 20 messages.
    struct Side {
        Store* store;
        ConversationId conversation;
        std::optional<DbScope> scope;
    };
    Side sides[] = {{&store, store.seeded_conversation(), std::nullopt},
                    {&empty, empty.seeded_conversation(), std::nullopt}};
    for (Side& side : sides) {
        UseDatabase use(side.store->database());
        side.scope.emplace(storage::db());
    }
    using Statement = std::function<void(DbScope & scope, ConversationId conversation)>;
    const auto paired = [&](const std::vector<std::pair<std::string, Statement>>& statements) {
        std::vector<std::vector<double>> times(2 * statements.size());
        for (int round = -1; round < runs; ++round) {  // round -1 warms the caches
            for (std::size_t i = 0; i < statements.size(); ++i) {
                for (std::size_t s = 0; s < 2; ++s) {
                    UseDatabase use(sides[s].store->database());
                    const auto start = Clock::now();
                    statements[i].second(*sides[s].scope, sides[s].conversation);
                    sides[s].scope->commit();
                    if (round >= 0) times[2 * i + s].push_back(milliseconds_since(start));
                }
            }
        }
        std::vector<Paired> figures;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            figures.push_back({statements[i].first, bench::median(times[2 * i]), bench::median(times[2 * i + 1])});
        }
        return figures;
    };
    level.conversation = paired({
        {"the local user", [&](DbScope& on, ConversationId) { storage::ensure_local_user_id(on); }},
        {"its owner", [&](DbScope& on, ConversationId c) { storage::is_users_conversation(on, user, c); }},
        {"its outsider mark", [&](DbScope& on, ConversationId c) { storage::holds_outsider_text(on, c); }},
        {"its last messages (the history)",
         [&](DbScope& on, ConversationId c) {
             storage::list_recent_messages(
                 on, c, {.budget = memory::MAX_HISTORY_CHARS, .max_rows = memory::MAX_HISTORY_TURNS, .trimmed = true});
         }},
        {"its count and transcript (summary step)",
         [&](DbScope& on, ConversationId c) {
             storage::list_recent_messages(on, c, {.budget = 6000, .max_rows = 2001});
         }},
        {"its summary", [&](DbScope& on, ConversationId c) { memory::get_conversation_summary(on, c); }},
        {"the user's newest facts",
         [&](DbScope& on, ConversationId) { memory::get_recent_memory_facts(on, user, 16); }},
        {"its nearest vector rows",
         [&](DbScope& on, ConversationId c) { memory::nearest_conversation_rows(on, user, c, vector, 200); }},
        {"its keyword search",
         [&](DbScope& on, ConversationId c) { memory::keyword_search_vector_memory(on, kMessage, user, c, 10); }},
    });
    level.own_connection = paired({
        {"the message list", [&](DbScope&, ConversationId c) { storage::list_messages(c.value()); }},
        {"a message stored", [&](DbScope&, ConversationId c) { storage::insert_message(user, c, "user", kMessage); }},
        {"its vector memory stored (and its embedding asked)",
         [&](DbScope&, ConversationId c) {
             memory::insert_vector_memory_for_message(storage::ConversationWatch(user, c), MessageId{1}, kMessage,
                                                      "user");
         }},
        {"the conversation list", [&](DbScope&, ConversationId) { storage::list_conversations(user); }},
    });
    sides[1].scope.reset();

    DbScope scope = storage::db();
    const auto statement = [&](std::vector<std::pair<std::string, double>>& into, const std::string& name,
                               const std::function<void()>& action) {
        into.emplace_back(name, median_ms(runs, [&] {
                              action();
                              scope.commit();
                          }));
    };

    auto& all = level.user_wide;
    statement(all, "keyword search, the turn's message",
              [&] { memory::keyword_search_vector_memory(scope, kMessage, user, std::nullopt, 4); });
    statement(all, "keyword search, a stored phrase",
              [&] { memory::keyword_search_vector_memory(scope, store.phrase(), user, std::nullopt, 4); });
    {
        // The exact nearest search and what it is measured against, taken in turns in each round
        // so that each sees the same load. The turn reads on a connection of its own, which it
        // opens for the turn: a new server process, which finds the table's pages in the server's
        // shared buffers but maps each one it reads for the first time.
        const std::vector<float> rows = store.vectors_in_memory();
        const std::vector<float> query = Store::parse(vector);
        const std::string visibility = "private";
        std::optional<DbScope> fresh;
        struct Variant {
            std::string name;
            std::function<void()> run;
            std::function<void()> prepare = {};  // not timed
        };
        const std::vector<Variant> variants = {
            {"exact nearest search (as the turn runs it)", [&] { memory::nearest_user_rows(scope, user, vector, 4); }},
            {"  the same on a new connection (the turn's; opened untimed)",
             [&] { memory::nearest_user_rows(*fresh, user, vector, 4); },
             [&] {
                 fresh.reset();
                 fresh.emplace(storage::db());
                 fresh->exec("SELECT 1");
                 fresh->commit();
             }},
            {"  bare scan of the same rows (count)",
             [&] {
                 memory::plan_exact_scan(scope);
                 scope.exec("SELECT count(*) FROM vector_memory WHERE user_id = $1 AND visibility = $2", user,
                            visibility);
             }},
            {"  C loop over the same vectors, one thread", [&] { bench::nearest_scan(rows, query, 4); }},
            {"  the same with the extension's sum on " + std::string(vector_inner_product_widest()->unit),
             [&] { bench::nearest_scan(rows, query, 4, vector_inner_product_widest()->function); }},
            {"  planned as by default (JIT)",
             [&] { scope.exec(memory::kNearestUserRowsSql, user, vector, visibility, 4); }},
            {"  without parallel workers",
             [&] {
                 scope.exec("SET LOCAL max_parallel_workers_per_gather = 0");
                 memory::nearest_user_rows(scope, user, vector, 4);
             }},
        };
        std::vector<std::vector<double>> times(variants.size());
        for (int round = -1; round < runs; ++round) {  // round -1 warms the caches
            for (std::size_t i = 0; i < variants.size(); ++i) {
                if (variants[i].prepare) variants[i].prepare();
                const auto start = Clock::now();
                variants[i].run();
                scope.commit();
                if (round >= 0) times[i].push_back(milliseconds_since(start));
            }
        }
        fresh.reset();
        for (std::size_t i = 0; i < variants.size(); ++i) {
            all.emplace_back(variants[i].name, bench::median(times[i]));
        }
    }
    statement(level.references, "db() alone (a connection opened)", [&] { storage::DbScope other = storage::db(); });

    // The turns, each the next one of a conversation of 20 messages of its own, taken in turns on
    // this store and on the empty one so that both see the same load.
    std::vector<double> turns;
    std::vector<double> empty_turns;
    for (int round = -1; round < runs; ++round) {  // round -1 warms the caches
        for (Store* on : {&store, &empty}) {
            UseDatabase use(on->database());
            const ConversationId turn_conversation = on->seeded_conversation();
            const bench::TurnTimes times = bench::chat_turn(port, turn_conversation.value(), kMessage);
            if (times.end < 0) throw std::runtime_error("a turn failed: " + times.answer_start);
            if (round >= 0) (on == &store ? turns : empty_turns).push_back(times.end);
        }
    }
    level.turn = bench::median(turns);
    level.empty_turn = bench::median(empty_turns);
    return level;
}

// init_db on the largest store without the indexes (as on a database made before them), then
// again: seconds each, and the lines that the first printed about them.
struct StartUp {
    double building = 0, again = 0, deferred = 0;
    std::vector<std::string> lines;
};

StartUp measure_start_up(const std::string& database, const std::filesystem::path& log) {
    std::string drop = "DROP INDEX IF EXISTS ";
    for (const std::string& name : irvo::storage::store_index_names_for_tests()) drop += name + ", ";
    drop += irvo::storage::kTrigramIndexName;
    maintenance(database, drop);

    std::fflush(stdout);
    const auto logged = std::filesystem::file_size(log);
    StartUp start_up;
    auto start = Clock::now();
    irvo::storage::init_db();
    start_up.building = milliseconds_since(start) / 1000;
    start = Clock::now();
    irvo::storage::init_db();
    start_up.again = milliseconds_since(start) / 1000;
    start = Clock::now();
    irvo::storage::build_deferred_indexes();
    start_up.deferred = milliseconds_since(start) / 1000;
    std::fflush(stdout);

    std::ifstream in(log);
    in.seekg(static_cast<std::streamoff>(logged));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[DB]", 0) == 0) start_up.lines.push_back(line);
    }
    return start_up;
}

void print(std::FILE* out, const std::vector<Level>& levels, int runs) {
    const auto row = [&](const std::string& name, const std::function<double(const Level&)>& value) {
        std::fprintf(out, "  %-52s", name.c_str());
        for (const Level& level : levels) std::fprintf(out, " %9.2f        ", value(level));
        std::fprintf(out, "\n");
    };
    const auto paired_rows = [&](const std::function<const std::vector<Paired>&(const Level&)>& figures) {
        for (std::size_t i = 0; i < figures(levels.front()).size(); ++i) {
            std::fprintf(out, "  %-52s", figures(levels.front())[i].name.c_str());
            for (const Level& level : levels) {
                std::fprintf(out, " %9.2f (%5.2f)", figures(level)[i].ms, figures(level)[i].empty_ms);
            }
            std::fprintf(out, "\n");
        }
    };
    std::fprintf(out, "%-54s", "other conversations' messages");
    for (const Level& level : levels) std::fprintf(out, " %9lld        ", static_cast<long long>(level.messages));
    std::fprintf(out, "\n%-54s", "vector-memory rows in all");
    for (const Level& level : levels) std::fprintf(out, " %9lld        ", static_cast<long long>(level.vector_rows));
    std::fprintf(out,
                 "\nms, median of %d; the first column is the reference, and in brackets the same on a database "
                 "that stays empty, taken in turns with it\none conversation of 20 messages:\n",
                 runs);
    paired_rows([](const Level& level) -> const std::vector<Paired>& { return level.conversation; });
    std::fprintf(out, "the same, each on a connection of its own (a connection alone is under references):\n");
    paired_rows([](const Level& level) -> const std::vector<Paired>& { return level.own_connection; });
    std::fprintf(out, "all of the user's memory:\n");
    for (std::size_t i = 0; i < levels.front().user_wide.size(); ++i) {
        row(levels.front().user_wide[i].first, [i](const Level& level) { return level.user_wide[i].second; });
    }
    std::fprintf(out, "  %-52s", "an ordinary turn, POST to end of stream (answer stored)");
    for (const Level& level : levels) std::fprintf(out, " %9.2f (%5.0f)", level.turn, level.empty_turn);
    std::fprintf(out, "\nreferences:\n");
    for (std::size_t i = 0; i < levels.front().references.size(); ++i) {
        row(levels.front().references[i].first, [i](const Level& level) { return level.references[i].second; });
    }
}

double figure(const std::vector<std::pair<std::string, double>>& figures, const std::string& name) {
    for (const auto& [key, value] : figures) {
        if (key == name) return value;
    }
    return 0;
}

void print_goals(std::FILE* out, const std::vector<Level>& levels) {
    const auto at =
        std::find_if(levels.begin(), levels.end(), [](const Level& level) { return level.messages == 100000; });
    if (at != levels.end()) {
        const auto slowest = std::max_element(at->conversation.begin(), at->conversation.end(),
                                              [](const Paired& a, const Paired& b) { return a.ms < b.ms; });
        std::fprintf(out, "goals at 100000 other messages and %lld vector rows:\n",
                     static_cast<long long>(at->vector_rows));
        std::fprintf(out,
                     "  each statement of one conversation within 10 ms: slowest %.2f ms (%s; %.2f ms on the empty "
                     "store in the same rounds): %s\n",
                     slowest->ms, slowest->name.c_str(), slowest->empty_ms, slowest->ms <= 10 ? "met" : "NOT MET");
        const double nearest = figure(at->user_wide, "exact nearest search (as the turn runs it)");
        const double bound = at->empty_turn + 1.25 * nearest;
        std::fprintf(out,
                     "  the turn within the empty store's (taken in turns with it) + 1.25 x the exact nearest "
                     "search: %.1f ms <= %.1f + 1.25 x %.1f = %.1f ms: %s\n",
                     at->turn, at->empty_turn, nearest, bound, at->turn <= bound ? "met" : "NOT MET");
    }
    const Level& largest = levels.back();
    if (largest.vector_rows >= 100000) {
        // The exact nearest search over all of the user's memory against the floor: the same sum
        // in a one-thread C loop over the same vectors in memory.
        const double fresh = figure(largest.user_wide, "  the same on a new connection (the turn's; opened untimed)");
        const double floor = figure(largest.user_wide, "  C loop over the same vectors, one thread");
        const std::string widest_name =
            "  the same with the extension's sum on " + std::string(vector_inner_product_widest()->unit);
        const double widest = figure(largest.user_wide, widest_name);
        std::fprintf(out, "goals at %lld other messages and %lld vector rows (the C loop %.1f ms; %.1f ms on %s):\n",
                     static_cast<long long>(largest.messages), static_cast<long long>(largest.vector_rows), floor,
                     widest, vector_inner_product_widest()->unit);
        std::fprintf(out,
                     "  the nearest statement on a new connection within 2 x the C loop: %.1f ms <= %.1f ms "
                     "(%.2f x the C loop, %.2f x on %s): %s\n",
                     fresh, 2 * floor, fresh / floor, fresh / widest, vector_inner_product_widest()->unit,
                     fresh <= 2 * floor ? "met" : "NOT MET");
        const double turn_bound = largest.empty_turn + 2 * floor;
        std::fprintf(out,
                     "  the turn within the empty store's (taken in turns with it) + 2 x the C loop: %.1f ms <= "
                     "%.1f + 2 x %.1f = %.1f ms (%+.1f ms, %.2f x the C loop): %s\n",
                     largest.turn, largest.empty_turn, floor, turn_bound, largest.turn - largest.empty_turn,
                     (largest.turn - largest.empty_turn) / floor, largest.turn <= turn_bound ? "met" : "NOT MET");
    }
    const double keyword = std::max(figure(largest.user_wide, "keyword search, the turn's message"),
                                    figure(largest.user_wide, "keyword search, a stored phrase"));
    std::fprintf(out, "  the keyword search over all memory under 20 ms at %lld rows: %.2f ms: %s\n",
                 static_cast<long long>(largest.vector_rows), keyword, keyword < 20 ? "met" : "NOT MET");
}

// The database server's buffer pool, and the system's huge pages: reserved, and in use (by the
// pool, when it took them).
void print_pool(std::FILE* out, const std::string& database) {
    pqxx::connection connection(irvo::storage::connection_string(database));
    pqxx::nontransaction query(connection);
    const std::string pool = query.exec1("SHOW shared_buffers")[0].as<std::string>();
    const std::string huge = query.exec1("SHOW huge_pages")[0].as<std::string>();
    long total = 0, free = 0;
    std::ifstream meminfo("/proc/meminfo");
    for (std::string name; meminfo >> name;) {
        long value = 0;
        meminfo >> value;
        if (name == "HugePages_Total:") total = value;
        if (name == "HugePages_Free:") free = value;
        meminfo.ignore(64, '\n');
    }
    std::fprintf(out, "database pool: shared_buffers %s, huge_pages=%s; huge pages reserved %ld, in use %ld\n",
                 pool.c_str(), huge.c_str(), total, total - free);
}

std::vector<std::int64_t> parse_levels(const std::string& text) {
    std::vector<std::int64_t> levels;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) levels.push_back(std::stoll(item));
    std::sort(levels.begin(), levels.end());
    return levels;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string levels_text = "0,20000,100000,200000";
    if (!irvo::bench::read_flags(argc, argv, {{"--runs", &runs}}, {{"--levels", &levels_text}}) || runs < 1) {
        std::fprintf(stderr, "usage: store_scale_bench [--levels 0,20000,100000,200000] [--runs 7]\n");
        return 1;
    }
    if (!irvo::bench::ChatBenchBackEnd::database_given("store_scale_bench")) return 1;

    irvo::bench::ChatBenchBackEnd back_end;
    std::FILE* const out = back_end.out;
    back_end.cloud.on_request("POST", "/api/local/chat", irvo::fakes::turn_script({irvo::fakes::replies(kAnswer)}));
    irvo::HttpServer server(back_end.app, "127.0.0.1", 0);
    server.start();
    try {
        Store store(back_end.database, back_end.user);
        EmptyStore empty(back_end.database + "_empty");
        std::vector<Level> levels;
        for (const std::int64_t messages : parse_levels(levels_text)) {
            store.grow_to(messages);
            std::fprintf(stderr, "measuring beside %lld other messages\n", static_cast<long long>(messages));
            levels.push_back(measure_level(store, empty.store(), back_end.user, server.port(), runs));
        }
        std::fprintf(stderr, "start-up on the largest store\n");
        const StartUp start_up = measure_start_up(back_end.database, back_end.scratch.path() / "turns.log");
        server.stop();

        print_pool(out, back_end.database);
        print(out, levels, runs);
        print_goals(out, levels);
        std::fprintf(out, "start-up beside %lld other messages:\n", static_cast<long long>(levels.back().messages));
        std::fprintf(out, "  init_db building the indexes                                  %8.2f s\n",
                     start_up.building);
        std::fprintf(out, "  init_db again                                                 %8.2f s\n", start_up.again);
        std::fprintf(out, "  beside the serving server, the index left to it (once)        %8.2f s\n",
                     start_up.deferred);
        for (const std::string& line : start_up.lines) std::fprintf(out, "  printed: %s\n", line.c_str());
        std::fflush(out);
    } catch (const std::exception& failure) {
        std::fprintf(out, "store_scale_bench: %s (log: %s)\n", failure.what(),
                     (back_end.scratch.path() / "turns.log").c_str());
        return 1;
    }
    return 0;
}
