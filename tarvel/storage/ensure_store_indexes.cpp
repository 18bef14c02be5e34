#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {
namespace {

struct StoreIndex {
    const char* name;
    const char* table;
    const char* keys;  // what follows "ON <table> "
};

// Each key column order matches the ORDER BY of the statements it serves, ties included, so a
// walk along the index yields the rows in the statement's own order.
constexpr StoreIndex kStoreIndexes[] = {
    // A conversation's messages oldest or newest first: the history, the summary and fact steps'
    // transcripts, the message list, the count and the delete.
    {"idx_messages_conversation_id", "messages", "(conversation_id, id)"},
    // A conversation's vector memory: its nearest rows and its keyword search, newest first.
    {"idx_vector_memory_conversation_created", "vector_memory", "(conversation_id, created_at DESC, id DESC)"},
    // The conversation list, newest first, with or without a project.
    {"idx_conversations_user_project_id", "conversations", "(user_id, project_id, id)"},
    // The user's newest facts.
    {"idx_memory_facts_user_recent", "memory_facts", "(user_id, (COALESCE(last_used_at, created_at)) DESC, id DESC)"},
};

// Below this many rows in the tables still to index, building takes well under a second.
constexpr std::int64_t kLargeStoreRows = 10000;

// How long an index build waits for its table: another session's lock fails the build (the
// statements then run as before, only slower) instead of holding the start.
constexpr std::chrono::seconds kIndexLockWait{10};

// The rows of `table`, counted up to `most`.
std::int64_t rows_up_to(DbScope& scope, const std::string& table, std::int64_t most) {
    const std::int64_t rows =
        scope.exec("SELECT count(*) FROM (SELECT 1 FROM " + table + " LIMIT " + std::to_string(most) + ") r")[0][0]
            .as<std::int64_t>();
    scope.commit();
    return rows;
}

// Runs `statements` in a transaction of their own and commits; on a failure prints
// `failure_line` with the error's text, rolls back and answers false.
bool run_alone(DbScope& scope, const std::vector<std::string>& statements, const std::string& failure_line) {
    try {
        scope.exec("SET LOCAL lock_timeout = '" + std::to_string(kIndexLockWait.count()) + "s'");
        for (const std::string& statement : statements) {
            scope.exec(statement);
        }
        scope.commit();
        return true;
    } catch (const std::exception& error) {
        log_line(failure_line + one_line(error.what()));
        scope.rollback();
        return false;
    }
}

}  // namespace

const std::vector<std::string>& store_index_names_for_tests() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const StoreIndex& index : kStoreIndexes) out.emplace_back(index.name);
        return out;
    }();
    return names;
}

void ensure_store_indexes(DbScope& scope) {
    std::map<std::string, IndexState> states;
    for (const auto& row : scope.exec(kIndexStatesSql)) {
        states[row[0].as<std::string>()] = row[1].as<bool>() ? IndexState::valid : IndexState::invalid;
    }
    scope.commit();
    const auto state = [&states](const std::string& name) {
        const auto found = states.find(name);
        return found == states.end() ? IndexState::missing : found->second;
    };

    std::vector<const StoreIndex*> missing;
    std::set<std::string> tables;
    for (const StoreIndex& index : kStoreIndexes) {
        if (state(index.name) != IndexState::valid) {
            missing.push_back(&index);
            tables.insert(index.table);
        }
    }
    const IndexState trigram = state(kTrigramIndexName);
    if (missing.empty() && trigram == IndexState::valid) return;

    std::int64_t rows = 0;
    for (const std::string& table : tables) rows += rows_up_to(scope, table, kLargeStoreRows);
    if (rows >= kLargeStoreRows) {
        log_line("[DB] Indexing the stored conversations and memory, once: on a large store this takes a while");
    }
    for (const StoreIndex* index : missing) {
        const std::string name = index->name;
        std::vector<std::string> statements;
        if (state(name) == IndexState::invalid) statements.push_back("DROP INDEX " + name);
        statements.push_back("CREATE INDEX IF NOT EXISTS " + name + " ON " + index->table + " " + index->keys);
        run_alone(scope, statements, "[DB] Failed to create index " + name + ": ");
    }

    if (trigram == IndexState::valid) return;
    const bool now = rows_up_to(scope, "vector_memory", kTrigramIndexAtStartRows) < kTrigramIndexAtStartRows;
    // An invalid index may be another server's build under way: only the holder of the build lock
    // drops or builds it.
    const bool locked = now && scope.exec(kTryTrigramBuildLockSql)[0][0].as<bool>();
    scope.commit();
    if (now && !locked) log_line(kTrigramBuiltElsewhereLine);
    std::vector<std::string> statements = {"CREATE EXTENSION IF NOT EXISTS pg_trgm"};
    if (locked) {
        if (trigram == IndexState::invalid) statements.push_back(std::string("DROP INDEX ") + kTrigramIndexName);
        statements.push_back(std::string("CREATE INDEX IF NOT EXISTS ") + kTrigramIndexName + " " + kTrigramIndexOn);
    }
    const bool made = run_alone(scope, statements,
                                "[DB] No trigram index for the keyword search over all memory, which reads every "
                                "row instead (pg_trgm): ");
    if (locked) {
        scope.exec(kTrigramBuildUnlockSql);
        scope.commit();
    }
    if (made && !now) {
        log_line(
            "[DB] The keyword search over all memory gets its trigram index once the server is up; until then it "
            "reads every row");
    }
}

}  // namespace irvo::storage
