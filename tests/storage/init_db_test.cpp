#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/storage/storage_internal.h"
#include "tests/storage/storage_test_helpers.h"
#include "tests/support/eventually.h"
#include "tests/support/run_together.h"
#include "tests/support/stdout_capture.h"

namespace irvo::storage {
namespace {

using test::printed_lines;

// The server's run of the deferred index build, with its own wait.
void build_deferred() {
    build_deferred_indexes();
}

const std::string kBuildingLine =
    "[DB] Building the trigram index of the keyword search over all memory beside the server, once";
const std::string kBuildStoppedLine =
    "[DB] The trigram index build stopped with the server; the next start builds it again";
const std::string kBuiltLine = "[DB] The keyword search over all memory has its trigram index (built in ";
const std::string kBuiltElsewhereLine =
    "[DB] The keyword search over all memory has its trigram index (built by the other server)";

// The line of a server that finds another building the index and waits for it at most `most`.
std::string waiting_line(std::chrono::seconds most = kTrigramBuildWait) {
    return "[DB] Another server is building the trigram index of the keyword search over all memory; waiting for "
           "it beside the server (at most " +
           std::to_string(most.count()) + " s)";
}

// The schema lock's entries in pg_locks of the current database, held (`granted`) or waited for.
int schema_lock_entries(pqxx::nontransaction& watch, bool granted) {
    return watch
        .exec_params(std::string("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND ") +
                         (granted ? "" : "NOT ") +
                         "granted AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                         "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2",
                     kStoreLockClass, kSchemaLockKey)[0][0]
        .as<int>();
}

// Whether one of `lines` starts with `start`.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& start) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

const std::vector<std::string> CODE_PACK_LINES = {
    ">> Created: users",
    ">> Created: conversations",
    ">> Ensured: conversations.project_id",
    ">> Ensured: conversations.bridge_origin",
    ">> Created: projects",
    ">> Created: project_file_index",
    ">> Ensured: project_file_index indexes",
    ">> Created: workspaces (code)",
    ">> Created: workspace_session_memory (code)",
    ">> Created: workspace_change_events (code)",
    ">> Created: workspace_file_index (code)",
    ">> Created: project_files",
    ">> Ensured: projects/project_files indexes",
    ">> Created: project_file_extracts",
    ">> Created: project_file_chunks",
    ">> Created: project_file_chunk_embeddings",
    ">> Created: project_file_summaries",
    ">> Created: project_summaries",
    ">> Ensured: project understanding indexes",
    ">> Created: local_settings",
    ">> Created: messages",
    ">> Ensured: messages.attachments",
    ">> Created: conversation_summaries",
    ">> Created: memory_facts",
    ">> Created: vector_memory",
};

std::vector<std::string> without_code_lines(const std::vector<std::string>& lines) {
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        if (line.find("(code)") == std::string::npos) {
            kept.push_back(line);
        }
    }
    return kept;
}

std::vector<std::string> column_lists(DbScope& scope) {
    std::vector<std::string> tables;
    for (const auto& row : scope.exec(R"(
            SELECT c.relname || ': ' || string_agg(
                a.attname || ' ' || format_type(a.atttypid, a.atttypmod)
                || CASE WHEN a.attnotnull THEN ' NOT NULL' ELSE '' END
                || COALESCE(' DEFAULT ' || CASE WHEN pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%'
                                                THEN 'serial' ELSE pg_get_expr(d.adbin, d.adrelid) END, ''),
                ', ' ORDER BY a.attnum) AS line
            FROM pg_attribute a
            JOIN pg_class c ON c.oid = a.attrelid
            JOIN pg_namespace n ON n.oid = c.relnamespace
            LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
            WHERE n.nspname = 'public' AND c.relkind = 'r' AND a.attnum > 0 AND NOT a.attisdropped
            GROUP BY c.relname ORDER BY c.relname)")) {
        tables.push_back(row["line"].as<std::string>());
    }
    return tables;
}

std::vector<std::string> constraints_and_indexes(DbScope& scope) {
    std::vector<std::string> lines;
    for (const auto& row : scope.exec(R"(
            SELECT conrelid::regclass::text || ' ' || pg_get_constraintdef(oid) AS line
            FROM pg_constraint WHERE connamespace = 'public'::regnamespace ORDER BY 1)")) {
        lines.push_back(row["line"].as<std::string>());
    }
    for (const auto& row : scope.exec(R"(
            SELECT indexname || ' ON ' || tablename || ' '
                   || regexp_replace(indexdef, '^CREATE (UNIQUE )?INDEX \S+ ON \S+ (USING btree )?', '') AS line
            FROM pg_indexes WHERE schemaname = 'public' AND indexname LIKE 'idx%' ORDER BY 1)")) {
        lines.push_back(row["line"].as<std::string>());
    }
    return lines;
}

// The indexes of the conversation store that `scope`'s database lacks.
std::vector<std::string> missing_store_indexes(DbScope& scope) {
    std::vector<std::string> names = store_index_names_for_tests();
    names.emplace_back(kTrigramIndexName);
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        if (scope.exec("SELECT to_regclass($1) IS NULL", name)[0][0].as<bool>()) missing.push_back(name);
    }
    return missing;
}

bool table_exists(DbScope& scope, const std::string& table) {
    return scope.exec("SELECT to_regclass($1) IS NOT NULL AS found", table)[0]["found"].as<bool>();
}

class InitDbTest : public ::testing::Test {
protected:
    test::TestDatabase database_;
};

TEST_F(InitDbTest, CodePackGetsTheWholeSchemaAndASecondRunChangesNothing) {
    test::use_pack("code");
    EXPECT_EQ(printed_lines(init_db), CODE_PACK_LINES);

    DbScope scope = db();
    const std::vector<std::string> columns = column_lists(scope);
    const std::vector<std::string> keys = constraints_and_indexes(scope);
    const std::string now = " DEFAULT CURRENT_TIMESTAMP";
    const std::string ts = " timestamp without time zone";
    EXPECT_EQ(columns,
              (std::vector<std::string>{
                  "conversation_summaries: id integer NOT NULL DEFAULT serial, conversation_id bigint NOT NULL, "
                  "summary text NOT NULL, last_message_id bigint NOT NULL, updated_at" +
                      ts + now,
                  "conversations: id integer NOT NULL DEFAULT serial, user_id bigint NOT NULL, title character "
                  "varying(255), created_at" +
                      ts + now + ", project_id bigint, bridge_origin text, bridge_key text",
                  "local_settings: id integer NOT NULL DEFAULT serial, user_id bigint NOT NULL, local_api_key "
                  "character varying(255), active_pack_id character varying(32) DEFAULT 'general'::character "
                  "varying, last_synced_at" +
                      ts + ", created_at" + ts + now + ", updated_at" + ts + now,
                  "memory_facts: id integer NOT NULL DEFAULT serial, user_id bigint NOT NULL, fact_text text NOT "
                  "NULL, tags character varying(255), created_at" +
                      ts + now + ", last_used_at" + ts,
                  "messages: id integer NOT NULL DEFAULT serial, conversation_id bigint NOT NULL, user_id bigint, "
                  "role character varying(32) NOT NULL, content text NOT NULL, attachments jsonb DEFAULT "
                  "'[]'::jsonb, citations jsonb DEFAULT '[]'::jsonb, created_at" +
                      ts + now,
                  "project_file_chunk_embeddings: chunk_id bigint NOT NULL, embedding vector(1536) NOT NULL, "
                  "created_at" +
                      ts + now,
                  "project_file_chunks: id integer NOT NULL DEFAULT serial, project_file_id bigint NOT NULL, "
                  "project_id bigint NOT NULL, user_id bigint NOT NULL, chunk_index integer NOT NULL, chunk_text "
                  "text NOT NULL, start_char integer, end_char integer, sha256 text NOT NULL, created_at" +
                      ts + now,
                  "project_file_extracts: project_file_id bigint NOT NULL, project_id bigint NOT NULL, user_id "
                  "bigint NOT NULL, sha256 text NOT NULL, extracted_text text NOT NULL, extracted_chars bigint "
                  "DEFAULT 0, quality_score double precision, meta jsonb, extracted_at" +
                      ts + now,
                  "project_file_index: id bigint NOT NULL DEFAULT serial, project_id bigint NOT NULL, user_id "
                  "bigint NOT NULL, path text NOT NULL, filename text NOT NULL, file_type text, size_bytes bigint, "
                  "sha256 text, extracted_text text, metadata jsonb, created_at" +
                      ts +
                      " DEFAULT now(), "
                      "updated_at" +
                      ts + " DEFAULT now()",
                  "project_file_summaries: project_file_id bigint NOT NULL, project_id bigint NOT NULL, user_id "
                  "bigint NOT NULL, sha256 text NOT NULL, summary text NOT NULL, updated_at" +
                      ts + now,
                  "project_files: id integer NOT NULL DEFAULT serial, project_id bigint NOT NULL, user_id bigint "
                  "NOT NULL, filename text NOT NULL, stored_path text NOT NULL, size_bytes bigint DEFAULT 0, sha256 "
                  "text, mime_type text, created_at" +
                      ts + now +
                      ", ingest_failures integer NOT NULL DEFAULT 0, "
                      "ingest_error text, ingest_retry_at" +
                      ts,
                  "project_summaries: project_id bigint NOT NULL, user_id bigint NOT NULL, summary text NOT NULL, "
                  "updated_at" +
                      ts + now,
                  "projects: id integer NOT NULL DEFAULT serial, user_id bigint NOT NULL, name character "
                  "varying(255) NOT NULL, root_dir text NOT NULL, created_at" +
                      ts + now + ", updated_at" + ts + now + ", archived_at" + ts,
                  "users: id integer NOT NULL DEFAULT serial, email character varying(255) NOT NULL, password_hash "
                  "text, created_at" +
                      ts + now,
                  "vector_memory: id integer NOT NULL DEFAULT serial, user_id bigint NOT NULL, conversation_id "
                  "bigint, message_id bigint, chunk_index integer DEFAULT 0, chunk_text text NOT NULL, embedding "
                  "vector(1536), visibility text DEFAULT 'private'::text, firm_id bigint, created_at" +
                      ts + now,
                  "workspace_change_events: id integer NOT NULL DEFAULT serial, workspace_id bigint NOT NULL, "
                  "user_id bigint NOT NULL, summary text NOT NULL, patch_unified text NOT NULL, affected_paths "
                  "jsonb NOT NULL DEFAULT '[]'::jsonb, created_at" +
                      ts + now + ", applied_at" + ts + ", apply_ok boolean, apply_log text, apply_dry_run_log text",
                  "workspace_file_index: id integer NOT NULL DEFAULT serial, workspace_id bigint NOT NULL, path "
                  "text NOT NULL, size_bytes bigint DEFAULT 0, mtime_epoch bigint DEFAULT 0, content text, "
                  "last_read_at" +
                      ts + ", created_at" + ts + now +
                      ", disk_size bigint, mtime_ns bigint, staged boolean NOT "
                      "NULL DEFAULT false",
                  "workspace_session_memory: workspace_id bigint NOT NULL, memory_json jsonb NOT NULL DEFAULT "
                  "'{}'::jsonb, updated_at" +
                      ts + now,
                  "workspaces: id integer NOT NULL DEFAULT serial, user_id bigint NOT NULL, title character "
                  "varying(255) NOT NULL, root_path text NOT NULL, created_at" +
                      ts + now + ", updated_at" + ts + now + ", archived_at" + ts,
              }));
    const std::string cascade = " ON DELETE CASCADE";
    EXPECT_EQ(
        keys,
        (std::vector<std::string>{
            "conversation_summaries PRIMARY KEY (id)",
            "conversation_summaries UNIQUE (conversation_id)",
            "conversations PRIMARY KEY (id)",
            "local_settings FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "local_settings PRIMARY KEY (id)",
            "local_settings UNIQUE (user_id)",
            "memory_facts PRIMARY KEY (id)",
            "messages PRIMARY KEY (id)",
            "project_file_chunk_embeddings FOREIGN KEY (chunk_id) REFERENCES project_file_chunks(id)" + cascade,
            "project_file_chunk_embeddings PRIMARY KEY (chunk_id)",
            "project_file_chunks FOREIGN KEY (project_file_id) REFERENCES project_files(id)" + cascade,
            "project_file_chunks FOREIGN KEY (project_id) REFERENCES projects(id)" + cascade,
            "project_file_chunks FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "project_file_chunks PRIMARY KEY (id)",
            "project_file_chunks UNIQUE (project_file_id, chunk_index, sha256)",
            "project_file_extracts FOREIGN KEY (project_file_id) REFERENCES project_files(id)" + cascade,
            "project_file_extracts FOREIGN KEY (project_id) REFERENCES projects(id)" + cascade,
            "project_file_extracts FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "project_file_extracts PRIMARY KEY (project_file_id)",
            "project_file_index FOREIGN KEY (project_id) REFERENCES projects(id)" + cascade,
            "project_file_index PRIMARY KEY (id)",
            "project_file_index UNIQUE (project_id, path)",
            "project_file_summaries FOREIGN KEY (project_file_id) REFERENCES project_files(id)" + cascade,
            "project_file_summaries FOREIGN KEY (project_id) REFERENCES projects(id)" + cascade,
            "project_file_summaries FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "project_file_summaries PRIMARY KEY (project_file_id)",
            "project_files FOREIGN KEY (project_id) REFERENCES projects(id)" + cascade,
            "project_files FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "project_files PRIMARY KEY (id)",
            "project_summaries FOREIGN KEY (project_id) REFERENCES projects(id)" + cascade,
            "project_summaries FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "project_summaries PRIMARY KEY (project_id)",
            "projects FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "projects PRIMARY KEY (id)",
            "users PRIMARY KEY (id)",
            "users UNIQUE (email)",
            "vector_memory PRIMARY KEY (id)",
            "workspace_change_events FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "workspace_change_events FOREIGN KEY (workspace_id) REFERENCES workspaces(id)" + cascade,
            "workspace_change_events PRIMARY KEY (id)",
            "workspace_file_index FOREIGN KEY (workspace_id) REFERENCES workspaces(id)" + cascade,
            "workspace_file_index PRIMARY KEY (id)",
            "workspace_session_memory FOREIGN KEY (workspace_id) REFERENCES workspaces(id)" + cascade,
            "workspace_session_memory PRIMARY KEY (workspace_id)",
            "workspaces FOREIGN KEY (user_id) REFERENCES users(id)" + cascade,
            "workspaces PRIMARY KEY (id)",
            "idx_conversations_bridge ON conversations (user_id, bridge_origin, bridge_key) WHERE (bridge_key IS NOT NULL)",
            "idx_conversations_project_id ON conversations (project_id)",
            "idx_conversations_user_project_id ON conversations (user_id, project_id, id)",
            "idx_memory_facts_user_recent ON memory_facts (user_id, COALESCE(last_used_at, created_at) DESC, id DESC)",
            "idx_messages_conversation_id ON messages (conversation_id, id)",
            "idx_pfc_file_id ON project_file_chunks (project_file_id)",
            "idx_pfc_project_id ON project_file_chunks (project_id)",
            "idx_pfe_project_id ON project_file_extracts (project_id)",
            "idx_pfi_project_id ON project_file_index (project_id)",
            "idx_pfi_user_id ON project_file_index (user_id)",
            "idx_project_files_project_id ON project_files (project_id)",
            "idx_project_files_user_id ON project_files (user_id)",
            "idx_projects_user_archived_updated ON projects (user_id, archived_at, updated_at DESC)",
            "idx_projects_user_id ON projects (user_id)",
            "idx_vector_memory_chunk_trgm ON vector_memory USING gin (lower(chunk_text) gin_trgm_ops)",
            "idx_vector_memory_conversation_created ON vector_memory (conversation_id, created_at DESC, id DESC)",
            "idx_workspace_change_events_ws_created ON workspace_change_events (workspace_id, created_at DESC)",
            "idx_workspace_file_index_path_digest ON workspace_file_index (workspace_id, md5(path), staged)",
        }));

    // Idempotent: not one column, key or index more or less, and no line, since nothing was added.
    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{});
    DbScope after = db();
    EXPECT_EQ(column_lists(after), columns);
    EXPECT_EQ(constraints_and_indexes(after), keys);
}

TEST_F(InitDbTest, OtherPacksGetNoWorkspaceTables) {
    test::use_pack("general");
    const std::vector<std::string> expected = without_code_lines(CODE_PACK_LINES);
    ASSERT_EQ(expected.size(), CODE_PACK_LINES.size() - 4);
    EXPECT_EQ(printed_lines(init_db), expected);
    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{});
    DbScope scope = db();
    for (const char* table :
         {"workspaces", "workspace_session_memory", "workspace_change_events", "workspace_file_index"}) {
        EXPECT_FALSE(table_exists(scope, table)) << table;
    }
    EXPECT_EQ(column_lists(scope).size(), 15u);
}

TEST_F(InitDbTest, UniqueConstraintsRefuseSecondRows) {
    test::use_pack("code");
    printed_lines(init_db);
    DbScope scope = db();
    scope.exec(R"(
        INSERT INTO users (id, email) VALUES (1, 'local@irvo');
        INSERT INTO projects (id, user_id, name, root_dir) VALUES (1, 1, 'p', '/p');
        INSERT INTO project_files (id, project_id, user_id, filename, stored_path) VALUES (1, 1, 1, 'a', '/p/a');
        INSERT INTO workspaces (id, user_id, title, root_path) VALUES (1, 1, 'w', '/w');)");
    scope.commit();
    const std::vector<std::string> inserts = {
        "INSERT INTO users (email) VALUES ('local@irvo')",
        "INSERT INTO local_settings (user_id) VALUES (1)",
        "INSERT INTO conversation_summaries (conversation_id, summary, last_message_id) VALUES (7, 's', 1)",
        "INSERT INTO project_file_index (project_id, user_id, path, filename) VALUES (1, 1, 'a.txt', 'a.txt')",
        "INSERT INTO workspace_file_index (workspace_id, path) VALUES (1, 'src/main.c')",
        "INSERT INTO project_file_chunks (project_file_id, project_id, user_id, chunk_index, chunk_text, "
        "sha256) VALUES (1, 1, 1, 0, 'text', 'abc')",
    };
    for (const std::string& insert : inserts) {
        if (insert.find("INTO users") == std::string::npos) {
            scope.exec(insert);
            scope.commit();
        }
        EXPECT_THROW(scope.exec(insert), pqxx::unique_violation) << insert;
        scope.rollback();
    }
    // The same chunk index with another digest is a different chunk.
    EXPECT_NO_THROW(
        scope.exec("INSERT INTO project_file_chunks (project_file_id, project_id, user_id, "
                   "chunk_index, chunk_text, sha256) VALUES (1, 1, 1, 0, 'text', 'def')"));
}

TEST_F(InitDbTest, OldDatabaseGainsTheAddedColumnsLast) {
    {
        DbScope scope = db();
        scope.exec(R"(
            CREATE TABLE conversations (id SERIAL PRIMARY KEY, user_id BIGINT NOT NULL,
                                        title VARCHAR(255), created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
            CREATE TABLE messages (id SERIAL PRIMARY KEY, conversation_id BIGINT NOT NULL, user_id BIGINT,
                                   role VARCHAR(32) NOT NULL, content TEXT NOT NULL,
                                   citations JSONB DEFAULT '[]'::jsonb,
                                   created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
            INSERT INTO conversations (user_id, title) VALUES (1, 'old chat');
            INSERT INTO messages (conversation_id, user_id, role, content) VALUES (1, 1, 'user', 'hello');)");
        scope.commit();
    }
    test::use_pack("general");
    // Lines only for what was added: the two old tables are told by their added columns alone.
    const std::vector<std::string> lines = printed_lines(init_db);
    std::vector<std::string> expected = without_code_lines(CODE_PACK_LINES);
    std::erase(expected, ">> Created: conversations");
    std::erase(expected, ">> Created: messages");
    expected.insert(std::find(expected.begin(), expected.end(), ">> Ensured: conversations.bridge_origin"),
                    "[DB] Upgrading conversations: marking those the messaging bridges made (once)...");
    EXPECT_EQ(lines, expected);

    DbScope scope = db();
    const auto last_column = [&scope](const std::string& table) {
        return scope
            .exec(
                "SELECT column_name FROM information_schema.columns WHERE table_name = $1 "
                "ORDER BY ordinal_position DESC LIMIT 1",
                table)[0][0]
            .as<std::string>();
    };
    EXPECT_EQ(last_column("conversations"), "bridge_key");
    EXPECT_EQ(last_column("messages"), "attachments");
    EXPECT_EQ(missing_store_indexes(scope), std::vector<std::string>{});
    const pqxx::row old = scope.exec(
        "SELECT m.attachments::text AS attachments, m.citations::text AS citations, c.project_id "
        "FROM messages m JOIN conversations c ON c.id = m.conversation_id")[0];
    EXPECT_EQ(old["attachments"].as<std::string>(), "[]");
    EXPECT_EQ(old["citations"].as<std::string>(), "[]");
    EXPECT_TRUE(old["project_id"].is_null());
}

// A file index keyed on the path itself (whose btree entry holds no path over about 2.7 kB) moves
// to the key on the path's digest, its rows kept.
TEST_F(InitDbTest, OldWorkspaceFileIndexMovesToThePathDigestKey) {
    test::use_pack("code");
    printed_lines(init_db);
    std::vector<std::string> fresh;
    {
        DbScope scope = db();
        fresh = constraints_and_indexes(scope);
        scope.exec(R"(
            DROP INDEX idx_workspace_file_index_path_digest;
            ALTER TABLE workspace_file_index DROP COLUMN staged;
            ALTER TABLE workspace_file_index ADD CONSTRAINT workspace_file_index_workspace_id_path_key
                UNIQUE (workspace_id, path);
            INSERT INTO users (id, email) VALUES (1, 'local@irvo');
            INSERT INTO workspaces (id, user_id, title, root_path) VALUES (1, 1, 'w', '/w');
            INSERT INTO workspace_file_index (workspace_id, path, content) VALUES (1, 'src/main.c', 'old');)");
        scope.commit();
    }
    printed_lines(init_db);
    DbScope scope = db();
    EXPECT_EQ(constraints_and_indexes(scope), fresh);
    EXPECT_EQ(scope.exec("SELECT content FROM workspace_file_index WHERE path = 'src/main.c'")[0][0].as<std::string>(),
              "old");
    std::string long_path;  // letters that do not compress, so the whole path would reach a key on it
    for (std::uint32_t seed = 7; long_path.size() < 3000; seed = seed * 1103515245 + 12345) {
        long_path += static_cast<char>('a' + (seed >> 16) % 26);
    }
    scope.exec("INSERT INTO workspace_file_index (workspace_id, path) VALUES (1, $1)", long_path);
    EXPECT_THROW(scope.exec("INSERT INTO workspace_file_index (workspace_id, path) VALUES (1, $1)", long_path),
                 pqxx::unique_violation);
}

// A store made before the indexes gets them at its next start, with a line first when its tables
// hold many rows; the start after that builds nothing and prints nothing.
TEST_F(InitDbTest, LargeOlderStoreGainsItsIndexesOnceWithALine) {
    test::use_pack("general");
    printed_lines(init_db);
    {
        DbScope scope = db();
        for (const std::string& name : missing_store_indexes(scope)) ADD_FAILURE() << name << " is missing";
        for (const std::string& name : store_index_names_for_tests()) scope.exec("DROP INDEX " + name);
        scope.exec(std::string("DROP INDEX ") + kTrigramIndexName);
        scope.exec(
            "INSERT INTO messages (conversation_id, user_id, role, content) "
            "SELECT g % 50, 1, 'user', 'message ' || g FROM generate_series(1, 10000) g");
        scope.commit();
    }
    EXPECT_EQ(printed_lines(init_db),
              std::vector<std::string>{
                  "[DB] Indexing the stored conversations and memory, once: on a large store this takes a while"});
    DbScope scope = db();
    EXPECT_EQ(missing_store_indexes(scope), std::vector<std::string>{});
    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{});
}

// Where pg_trgm cannot be made (here a type of one of its names is in the way), each start says so
// in one line and goes on, with every other index made.
TEST_F(InitDbTest, WithoutTrigramsEachStartSaysSoAndGoesOn) {
    test::run("CREATE TYPE gtrgm AS ENUM ('taken')");
    test::use_pack("general");
    const std::string line =
        "[DB] No trigram index for the keyword search over all memory, which reads every row instead (pg_trgm): "
        "ERROR:  type \"gtrgm\" already exists";
    std::vector<std::string> expected = without_code_lines(CODE_PACK_LINES);
    expected.push_back(line);
    EXPECT_EQ(printed_lines(init_db), expected);
    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{line});
    DbScope scope = db();
    EXPECT_EQ(missing_store_indexes(scope), std::vector<std::string>{kTrigramIndexName});
}

// Beside many vector-memory rows the start leaves the trigram index to the serving server, which
// builds it beside the writers; an invalid one, left by a build cut short, is built anew.
TEST_F(InitDbTest, LargeMemoryGetsItsTrigramIndexOnceServing) {
    test::use_pack("general");
    printed_lines(init_db);
    test::run(std::string("DROP INDEX ") + kTrigramIndexName);
    test::run(
        "INSERT INTO vector_memory (user_id, chunk_text) SELECT 1, 'chunk ' || g FROM generate_series(1, 2000) g");
    {
        pqxx::connection connection(connection_string(database_.name()));
        pqxx::nontransaction statements(connection);
        EXPECT_THROW(statements.exec(std::string("CREATE UNIQUE INDEX CONCURRENTLY ") + kTrigramIndexName +
                                     " ON vector_memory (user_id)"),
                     pqxx::unique_violation);
    }
    const auto definition = [] {
        const pqxx::result rows = test::run(
            "SELECT i.indisvalid, pg_get_indexdef(i.indexrelid) FROM pg_index i "
            "WHERE i.indexrelid = to_regclass($1)",
            std::string(kTrigramIndexName));
        return rows.empty() ? std::string("none")
                            : (rows[0][0].as<bool>() ? "valid " : "invalid ") + rows[0][1].as<std::string>();
    };
    ASSERT_EQ(definition().rfind("invalid ", 0), 0u) << definition();

    EXPECT_EQ(printed_lines(init_db),
              std::vector<std::string>{"[DB] The keyword search over all memory gets its trigram index once the "
                                       "server is up; until then it reads every row"});
    const std::vector<std::string> lines = printed_lines(build_deferred);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0],
              "[DB] Building the trigram index of the keyword search over all memory beside the server, once");
    EXPECT_EQ(lines[1].rfind("[DB] The keyword search over all memory has its trigram index (built in ", 0), 0u)
        << lines[1];
    EXPECT_EQ(definition(),
              "valid CREATE INDEX idx_vector_memory_chunk_trgm ON public.vector_memory USING gin "
              "(lower(chunk_text) gin_trgm_ops)");
    EXPECT_EQ(printed_lines(build_deferred), std::vector<std::string>{});
    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{});
}

// Servers that start on one database at once take turns: the first brings the schema up to date
// and builds the indexes, the others wait for it (one line each) and then find everything made. No
// server fails on another's statement or drops another's index.
TEST_F(InitDbTest, ServersStartingTogetherBuildOnce) {
    test::use_pack("general");
    irvo::test::StdoutCapture out;
    const std::vector<std::string> failures = irvo::test::run_together(4, [](int) { init_db(); });
    EXPECT_EQ(failures, std::vector<std::string>(4));
    const std::vector<std::string> lines = out.lines();
    for (const std::string& line : lines) EXPECT_EQ(line.find("Failed"), std::string::npos) << line;
    for (const std::string& line : without_code_lines(CODE_PACK_LINES)) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    }
    const std::string waiting =
        "[DB] Another server is bringing this database up to date; waiting for it (at most 600 s)";
    EXPECT_LE(std::count(lines.begin(), lines.end(), waiting), 3);
    EXPECT_EQ(lines.size(), without_code_lines(CODE_PACK_LINES).size() +
                                static_cast<std::size_t>(std::count(lines.begin(), lines.end(), waiting)))
        << ::testing::PrintToString(lines);
    DbScope scope = db();
    EXPECT_EQ(missing_store_indexes(scope), std::vector<std::string>{});
}

// A start that finds another server's schema step under way says so and waits for it; past its
// limit it fails, naming the limit.
TEST_F(InitDbTest, AStartWaitsForAnotherServersSchemaStep) {
    test::use_pack("general");
    pqxx::connection other(connection_string(database_.name()));
    pqxx::nontransaction holder(other);
    holder.exec_params("SELECT pg_advisory_lock($1::int, $2::int)", kStoreLockClass, kSchemaLockKey);
    const auto waiting_for_lock = [&] { return schema_lock_entries(holder, false) == 1; };
    {
        DbScope scope = db();
        try {
            const SchemaLock lock = take_schema_lock(scope, std::chrono::seconds(1));
            ADD_FAILURE() << "took the lock another server holds";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Another server has been bringing this database up to date for "
                                                      "longer than the 1 s a start waits for it: ",
                                                      0),
                      0u)
                << error.what();
        }
    }

    std::vector<std::string> lines;
    std::thread start([&lines] { lines = printed_lines(init_db); });
    EXPECT_TRUE(irvo::test::eventually(waiting_for_lock, std::chrono::seconds(60)));
    holder.exec_params("SELECT pg_advisory_unlock($1::int, $2::int)", kStoreLockClass, kSchemaLockKey);
    start.join();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "[DB] Another server is bringing this database up to date; waiting for it (at most 600 s)");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), without_code_lines(CODE_PACK_LINES));
}

// The schema lock goes with its work, on the connection that took it, also when that work fails:
// starts right after one another on one database never find it held and wait.
TEST_F(InitDbTest, TheSchemaLockGoesWhenTheWorkIsDoneAndStartsInARowNeverWait) {
    test::use_pack("general");
    pqxx::connection other(connection_string(database_.name()));
    pqxx::nontransaction watch(other);
    const auto held = [&] { return schema_lock_entries(watch, true); };
    DbScope scope = db();  // open all along: its lock would last as long
    {
        const SchemaLock lock = take_schema_lock(scope);
        EXPECT_EQ(held(), 1);
    }
    EXPECT_EQ(held(), 0);
    try {
        const SchemaLock lock = take_schema_lock(scope);
        scope.exec("SELECT 1 / 0");
        ADD_FAILURE() << "divided by zero";
    } catch (const pqxx::sql_error&) {
    }
    EXPECT_EQ(held(), 0);
    scope.exec("SELECT 1");  // the scope goes on

    const std::string waiting = "[DB] Another server is bringing this database up to date; waiting for it";
    for (int start = 0; start < 30; ++start) {
        for (const std::string& line : printed_lines(init_db)) {
            EXPECT_EQ(line.rfind(waiting, 0), std::string::npos) << "start " << start << ": " << line;
        }
    }
}

// A large store whose trigram index is to be built, and what the tests watch of its build from a
// connection of their own.
class TrigramBuildTest : public InitDbTest {
protected:
    void SetUp() override {
        InitDbTest::SetUp();
        test::use_pack("general");
        printed_lines(init_db);
        test::run(std::string("DROP INDEX ") + kTrigramIndexName);
        test::run(
            "INSERT INTO vector_memory (user_id, chunk_text) SELECT 1, 'chunk ' || g FROM generate_series(1, 2000) g");
        watcher_ = std::make_unique<pqxx::connection>(connection_string(database_.name()));
    }

    // The concurrent index statements running in the database.
    int builds_running() {
        pqxx::nontransaction watch(*watcher_);
        return watch
            .exec_params(
                "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND state = 'active' "
                "AND query ~ '^(CREATE|DROP) INDEX CONCURRENTLY'",
                database_.name())[0][0]
            .as<int>();
    }

    // "none", "invalid" or "valid".
    std::string index_state() {
        pqxx::nontransaction watch(*watcher_);
        const pqxx::result rows = watch.exec_params(
            "SELECT i.indisvalid FROM pg_index i WHERE i.indexrelid = to_regclass($1)", std::string(kTrigramIndexName));
        return rows.empty() ? std::string("none") : rows[0][0].as<bool>() ? "valid" : "invalid";
    }

    std::string index_oid() {
        pqxx::nontransaction watch(*watcher_);
        return watch.exec_params("SELECT to_regclass($1)::oid::text", std::string(kTrigramIndexName))[0][0]
            .as<std::string>("none");
    }

    // Whether a session holds the trigram build lock.
    bool build_lock_held() {
        pqxx::nontransaction watch(*watcher_);
        return watch
                   .exec_params(
                       "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted "
                       "AND database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                       "AND classid = $1::int::oid AND objid = $2::int::oid AND objsubid = 2",
                       kStoreLockClass, kTrigramBuildLockKey)[0][0]
                   .as<int>() == 1;
    }

    // Takes the trigram build lock on `holder`'s connection, waiting for it, as another server's build.
    static void take_build_lock(pqxx::nontransaction& holder) {
        holder.exec_params("SELECT pg_advisory_lock($1::int, $2::int)", kStoreLockClass, kTrigramBuildLockKey);
    }

    // Whether, within 60 s, a server has said (in `out`) that it waits for another's build and waits
    // between its tries of the build lock outside any transaction, holding no snapshot.
    bool waits_for_the_build(const irvo::test::StdoutCapture& out) {
        return irvo::test::eventually(
            [&] {
                if (!irvo::test::has_line(out.lines(), waiting_line())) return false;
                pqxx::nontransaction watch(*watcher_);
                return watch
                           .exec_params("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND query = $2 "
                                        "AND state = 'idle' AND backend_xmin IS NULL",
                                        database_.name(), std::string(kTryTrigramBuildLockSql))[0][0]
                           .as<int>() == 1;
            },
            std::chrono::seconds(60));
    }

    // A concurrent build that failed: the invalid index it leaves.
    void leave_invalid_index() {
        test::run(std::string("DROP INDEX IF EXISTS ") + kTrigramIndexName);
        pqxx::connection connection(connection_string(database_.name()));
        pqxx::nontransaction statements(connection);
        EXPECT_THROW(statements.exec(std::string("CREATE UNIQUE INDEX CONCURRENTLY ") + kTrigramIndexName +
                                     " ON vector_memory (user_id)"),
                     pqxx::unique_violation);
        ASSERT_EQ(index_state(), "invalid");
    }

    std::unique_ptr<pqxx::connection> watcher_;
};

// The trigram index of a large store is built by one server at a time, beside its serving. A
// server that stops ends its build in the database (the shutdown cancels it, and has written that
// it did by the time it is done, every time; a server killed outright is noticed by the database
// within a second), a second server's start does not wait on it, and the next start builds the
// index anew.
TEST_F(TrigramBuildTest, TheTrigramBuildIsOneServersAndEndsWithIt) {
    // A writer's open transaction holds a concurrent build at its first wait, as a busy store does.
    auto writer = std::make_unique<pqxx::connection>(connection_string(database_.name()));
    auto writing = std::make_unique<pqxx::work>(*writer);
    writing->exec("INSERT INTO vector_memory (user_id, chunk_text) VALUES (1, 'written meanwhile')");

    // The line is written by the build's thread as it ends, while the shutdown goes on to end the
    // process: it is looked for as soon as the stop is done, over several stops.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("stop " + std::to_string(round));
        irvo::test::StdoutCapture out;
        std::thread first(build_deferred);
        EXPECT_TRUE(irvo::test::eventually([&] { return builds_running() == 1; }, std::chrono::seconds(60)));
        if (round == 0) {
            // A second server's start beside the build goes on and leaves the index to the serving server.
            EXPECT_EQ(printed_lines(init_db),
                      std::vector<std::string>{"[DB] The keyword search over all memory gets its trigram index once "
                                               "the server is up; until then it reads every row"});
            EXPECT_EQ(index_state(), "invalid");
        }
        // The first server stops.
        stop_deferred_index_build();
        EXPECT_TRUE(irvo::test::has_line(out.lines(), kBuildStoppedLine));
        first.join();
        EXPECT_EQ(builds_running(), 0);
        EXPECT_EQ(index_state(), "invalid");
    }

    // A server killed outright during its build: the database ends the build on its own.
    const pid_t killed = ::fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        build_deferred_indexes();
        ::_exit(0);
    }
    EXPECT_TRUE(irvo::test::eventually([&] { return builds_running() == 1; }, std::chrono::seconds(60)));
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    EXPECT_TRUE(
        irvo::test::eventually([&] { return builds_running() == 0 && !build_lock_held(); }, std::chrono::seconds(60)));

    writing->abort();
    writing.reset();
    writer.reset();
    // The next start builds the index.
    EXPECT_EQ(printed_lines(init_db).size(), 1u);
    const std::vector<std::string> lines = printed_lines(build_deferred);
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], kBuildingLine);
    EXPECT_EQ(index_state(), "valid");
    EXPECT_EQ(printed_lines(build_deferred), std::vector<std::string>{});
}

// A server killed during its build leaves an invalid index, and its backend holds the build lock a
// moment longer (here the test's own connection takes the lock over from it and holds it on). A
// server that starts meanwhile waits for that build beside its serving and, once the lock is free,
// drops the invalid index and builds it anew; had the other build ended with a valid index, it
// keeps that one.
TEST_F(TrigramBuildTest, AServerThatFindsTheBuildTakenSeesToTheIndexOnceItEnds) {
    pqxx::connection other(connection_string(database_.name()));
    pqxx::nontransaction holder(other);
    {
        auto writer = std::make_unique<pqxx::connection>(connection_string(database_.name()));
        auto writing = std::make_unique<pqxx::work>(*writer);
        writing->exec("INSERT INTO vector_memory (user_id, chunk_text) VALUES (1, 'written meanwhile')");
        const pid_t killed = ::fork();
        ASSERT_GE(killed, 0);
        if (killed == 0) {
            build_deferred_indexes();
            ::_exit(0);
        }
        EXPECT_TRUE(irvo::test::eventually([&] { return builds_running() == 1 && index_state() == "invalid"; },
                                           std::chrono::seconds(60)));
        ::kill(killed, SIGKILL);
        ::waitpid(killed, nullptr, 0);
        // Granted once the killed server's backend lets its locks go as it ends; its build may
        // still be listed for a moment after that.
        take_build_lock(holder);
        EXPECT_TRUE(irvo::test::eventually([&] { return builds_running() == 0; }, std::chrono::seconds(60)));
        ASSERT_EQ(index_state(), "invalid");
    }

    struct Case {
        const char* name;
        bool other_build_ends_valid;
        std::vector<std::string> lines;  // from the second
    };
    const std::vector<Case> cases = {
        {"the other build stopped short", false, {waiting_line(), kBuildingLine, kBuiltLine}},
        {"the other build ended", true, {waiting_line(), kBuiltElsewhereLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (index_state() != "invalid") leave_invalid_index();
        std::vector<std::string> lines;
        irvo::test::StdoutCapture out;
        std::thread second(build_deferred);
        EXPECT_TRUE(waits_for_the_build(out));
        EXPECT_EQ(index_state(), "invalid");
        if (c.other_build_ends_valid) {
            holder.exec(std::string("DROP INDEX ") + kTrigramIndexName);
            holder.exec(std::string("CREATE INDEX ") + kTrigramIndexName + " " + kTrigramIndexOn);
        }
        const std::string oid = index_oid();
        holder.exec(kTrigramBuildUnlockSql);
        second.join();
        lines = out.lines();
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
        EXPECT_EQ(index_state(), "valid");
        if (c.other_build_ends_valid) {
            EXPECT_EQ(index_oid(), oid);
        } else {
            EXPECT_NE(index_oid(), oid);
        }
        EXPECT_EQ(printed_lines(build_deferred), std::vector<std::string>{});
        take_build_lock(holder);
    }
}

// The wait for another server's build has its limit, past which the index is left to the next
// start, and ends with the server's stop, which says so before it is done.
TEST_F(TrigramBuildTest, TheWaitForAnotherBuildEndsAtItsLimitOrWithTheServer) {
    leave_invalid_index();
    pqxx::connection other(connection_string(database_.name()));
    pqxx::nontransaction holder(other);
    take_build_lock(holder);

    EXPECT_EQ(printed_lines([] { build_deferred_indexes(std::chrono::seconds(1)); }),
              (std::vector<std::string>{
                  waiting_line(std::chrono::seconds(1)),
                  "[DB] Another server has been building the trigram index of the keyword search over all memory for "
                  "longer than the 1 s this one waits for it; the next start sees to the index"}));
    EXPECT_EQ(index_state(), "invalid");

    {
        irvo::test::StdoutCapture out;
        std::thread waiting(build_deferred);
        EXPECT_TRUE(waits_for_the_build(out));
        stop_deferred_index_build();
        EXPECT_TRUE(irvo::test::has_line(out.lines(),
                                         "[DB] The wait for another server's trigram index build stopped with the "
                                         "server; the next start sees to the index"))
            << ::testing::PrintToString(out.lines());
        // Freed only now: a wait the stop had missed would build.
        holder.exec(kTrigramBuildUnlockSql);
        waiting.join();
        EXPECT_FALSE(irvo::test::has_line(out.lines(), kBuildingLine));
    }
    EXPECT_EQ(index_state(), "invalid");
}

// A server waits for another's build while that build runs to its end: the build's last phase
// waits for every snapshot older than it, so a wait that held one would be ended with the build
// as a deadlock. The first server builds the index, the second keeps it.
TEST_F(TrigramBuildTest, AServerWaitsForAnothersBuildToItsEnd) {
    // A writer's open transaction holds the first server's build at its first wait.
    auto writer = std::make_unique<pqxx::connection>(connection_string(database_.name()));
    auto writing = std::make_unique<pqxx::work>(*writer);
    writing->exec("INSERT INTO vector_memory (user_id, chunk_text) VALUES (1, 'written meanwhile')");

    irvo::test::StdoutCapture out;
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
        build_deferred_indexes();
        ::_exit(0);
    }
    EXPECT_TRUE(irvo::test::eventually([&] { return builds_running() == 1; }, std::chrono::seconds(60)));
    std::thread second(build_deferred);
    EXPECT_TRUE(waits_for_the_build(out));
    writing->commit();

    int status = -1;
    EXPECT_TRUE(irvo::test::eventually([&] { return ::waitpid(first, &status, WNOHANG) == first; },
                                       std::chrono::seconds(120)));
    second.join();
    const std::vector<std::string> lines = out.lines();
    EXPECT_TRUE(has_line_starting(lines, kBuiltLine)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(irvo::test::has_line(lines, kBuiltElsewhereLine)) << ::testing::PrintToString(lines);
    EXPECT_FALSE(has_line_starting(lines, "[DB] Failed")) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kBuildingLine), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(index_state(), "valid");
}

// A stop that comes before the run (the server stops between its ready line and the build) keeps
// the build from beginning, and says nothing of a build that was never under way; the next run
// builds. A stop that ends the table's statistics after the index is built says that the index is
// in place.
TEST_F(TrigramBuildTest, AStopBeforeTheBuildOrAfterTheIndexSaysWhatItStopped) {
    stop_deferred_index_build();
    EXPECT_EQ(printed_lines(build_deferred), std::vector<std::string>{});
    EXPECT_EQ(index_state(), "none");

    // The statistics wait for the table's lock, which the test takes once the index is built.
    test::run(std::string("DROP INDEX IF EXISTS ") + kTrigramIndexName);
    pqxx::connection locker(connection_string(database_.name()));
    pqxx::work locking(locker);
    before_trigram_statistics_for_tests(
        [&locking] { locking.exec("LOCK TABLE vector_memory IN SHARE UPDATE EXCLUSIVE MODE"); });
    {
        irvo::test::StdoutCapture out;
        std::thread run(build_deferred);
        EXPECT_TRUE(irvo::test::eventually(
            [&] {
                pqxx::nontransaction watch(*watcher_);
                return watch
                           .exec_params("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 "
                                        "AND state = 'active' AND query = 'ANALYZE vector_memory' "
                                        "AND wait_event_type = 'Lock'",
                                        database_.name())[0][0]
                           .as<int>() == 1;
            },
            std::chrono::seconds(60)));
        before_trigram_statistics_for_tests(nullptr);
        EXPECT_EQ(index_state(), "valid");
        stop_deferred_index_build();
        run.join();
        EXPECT_EQ(out.lines(),
                  (std::vector<std::string>{
                      kBuildingLine,
                      "[DB] The keyword search over all memory has its trigram index; the statistics for it stopped "
                      "with the server, and the table's next analyze gathers them"}));
    }
    locking.abort();
    EXPECT_EQ(index_state(), "valid");
    EXPECT_EQ(printed_lines(build_deferred), std::vector<std::string>{});
}

TEST_F(InitDbTest, FailureStopsTheRunAndKeepsOnlyCommittedSteps) {
    {
        // A type that takes the name of a table still to come makes its creation fail.
        DbScope scope = db();
        scope.exec("CREATE TYPE project_files AS ENUM ('taken')");
        scope.commit();
    }
    test::use_pack("general");
    std::vector<std::string> lines;
    EXPECT_THROW(lines = printed_lines(init_db), pqxx::sql_error);
    DbScope scope = db();
    EXPECT_TRUE(table_exists(scope, "projects"));
    // Created without a commit of its own: gone with the failed step.
    EXPECT_FALSE(table_exists(scope, "project_file_index"));
    EXPECT_FALSE(table_exists(scope, "local_settings"));
}

// A file's extracted text is stored compressed with lz4 where the server has it, in a new
// database and in one whose texts were stored before (those keep their compression); every text
// reads back as it was stored.
TEST_F(InitDbTest, FileTextsAreCompressedWithLz4WhereTheServerHasIt) {
    test::use_pack("general");
    printed_lines(init_db);
    DbScope scope = db();
    const bool has_lz4 =
        scope
            .exec(
                "SELECT current_setting('server_version_num')::int >= 140000 AND EXISTS (SELECT 1 FROM "
                "pg_settings WHERE name = 'default_toast_compression' AND 'lz4' = ANY (enumvals))")[0][0]
            .as<bool>();
    const auto column_compression = [&scope] {
        return scope
            .exec(
                "SELECT attcompression::text FROM pg_attribute WHERE attrelid = 'project_file_index'::regclass "
                "AND attname = 'extracted_text'")[0][0]
            .as<std::string>();
    };
    if (has_lz4) {
        EXPECT_EQ(column_compression(), "l");
        // As a database made before: its texts stored with the default compression.
        scope.exec("ALTER TABLE project_file_index ALTER COLUMN extracted_text SET COMPRESSION pglz");
    }
    std::string text;
    for (int i = 0; text.size() < 100000; ++i) {
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    }
    scope.exec(R"(
        INSERT INTO users (id, email) VALUES (1, 'local@irvo');
        INSERT INTO projects (id, user_id, name, root_dir) VALUES (1, 1, 'p', '/p');)");
    const auto store = [&scope, &text](const std::string& path) {
        scope.exec(
            "INSERT INTO project_file_index (project_id, user_id, path, filename, extracted_text) "
            "VALUES (1, 1, $1, 'f', $2)",
            path, text);
    };
    store("/before");
    scope.commit();

    EXPECT_EQ(printed_lines(init_db), std::vector<std::string>{});
    store("/after");
    scope.commit();
    for (const auto& row : scope.exec("SELECT path, extracted_text, pg_column_compression(extracted_text), "
                                      "pg_column_size(extracted_text) FROM project_file_index ORDER BY path")) {
        const std::string path = row[0].as<std::string>();
        EXPECT_EQ(row[1].as<std::string>(), text) << path;
        EXPECT_LT(row[3].as<std::size_t>(), text.size() / 2) << path << " is stored compressed";
        if (has_lz4) {
            EXPECT_EQ(row[2].as<std::string>(), path == "/before" ? "pglz" : "lz4") << path;
        }
    }
    if (has_lz4) {
        EXPECT_EQ(column_compression(), "l");
    }
}

TEST_F(InitDbTest, DeletesCascadeFromUsersAndProjectsButNotFromConversations) {
    test::use_pack("general");
    printed_lines(init_db);
    std::string embedding = "[";
    for (int i = 0; i < 1536; ++i) {
        embedding += (i ? "," : "") + std::to_string(i % 7);
    }
    embedding += "]";
    DbScope scope = db();
    scope.exec(R"(
        INSERT INTO users (id, email) VALUES (1, 'local@irvo');
        INSERT INTO projects (id, user_id, name, root_dir) VALUES (1, 1, 'p', '/p');
        INSERT INTO project_files (id, project_id, user_id, filename, stored_path) VALUES (1, 1, 1, 'a', '/p/a');
        INSERT INTO project_file_chunks (id, project_file_id, project_id, user_id, chunk_index, chunk_text, sha256)
            VALUES (1, 1, 1, 1, 0, 't', 'x');
        INSERT INTO conversations (id, user_id, title) VALUES (1, 1, 'chat');
        INSERT INTO messages (conversation_id, user_id, role, content) VALUES (1, 1, 'user', 'hi');
        INSERT INTO conversation_summaries (conversation_id, summary, last_message_id) VALUES (1, 's', 1);)");
    scope.exec("INSERT INTO project_file_chunk_embeddings (chunk_id, embedding) VALUES (1, $1::vector)", embedding);
    scope.commit();

    scope.exec("DELETE FROM users WHERE id = 1");
    const auto count = [&scope](const std::string& table) {
        return scope.exec("SELECT count(*) FROM " + table)[0][0].as<int>();
    };
    for (const char* table : {"projects", "project_files", "project_file_chunks", "project_file_chunk_embeddings"}) {
        EXPECT_EQ(count(table), 0) << table;
    }
    scope.exec("DELETE FROM conversations WHERE id = 1");
    EXPECT_EQ(count("messages"), 1);
    EXPECT_EQ(count("conversation_summaries"), 1);
}

}  // namespace
}  // namespace irvo::storage
