#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <set>
#include <string_view>

#include "tarvel/core/core.h"
#include "tarvel/storage/storage.h"
#include "tarvel/storage/storage_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/lines.h"

namespace irvo::storage {
namespace {

// The tables, indexes and columns ("table.column") that the running pack's database held before
// the schema statements ran: a progress line is printed only for what they actually added.
class ExistingSchema {
public:
    explicit ExistingSchema(DbScope& scope) {
        const pqxx::result rows = scope.exec(R"(
            SELECT c.relname AS name FROM pg_class c
            WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p', 'i')
            UNION ALL
            SELECT c.relname || '.' || a.attname FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid
            WHERE c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'p')
              AND a.attnum > 0 AND NOT a.attisdropped)");
        for (const auto& row : rows) {
            names_.insert(row[0].as<std::string>());
        }
        scope.commit();
    }

    // Whether any of `names` was missing.
    bool missing(std::initializer_list<std::string_view> names) const {
        return std::any_of(names.begin(), names.end(),
                           [this](std::string_view name) { return !names_.contains(std::string(name)); });
    }

private:
    std::set<std::string> names_;
};

// Prints `line` when the statements before it added one of `names`.
void tell_added(const ExistingSchema& before, std::initializer_list<std::string_view> names, const std::string& line) {
    if (before.missing(names)) {
        log_line(line);
    }
}

// Marks, once, the conversations that the messaging bridges made before they kept keys, when the
// keys are added to such a database: they are taken as holding outsiders' text, and the bridges
// start fresh keyed conversations. Only what a bridge alone wrote marks a conversation: the titles
// it gave ("Telegram" for the private chats, "Telegram Group <chat>", "Slack", and "Telegram Chat
// <chat>", "<group> (Telegram <chat>)", "Slack <channel>", "E-mail drafts" of the versions that
// named each chat) and a mail draft's prompt, stored as a user message. A title names a chat or a
// channel only by the shape the bridges wrote it in: a Telegram chat id of five digits or more,
// with its sign (user ids and group ids are that long), or "default" for a missing one; a Slack
// channel id as Slack makes them, C, G or D and eight or more upper-case letters and digits. A
// user's "Slack API", "Slack 2024", "Telegram Chat 1" or "Photos (Telegram 2023)" is no bridge's. Neither the vector memory
// nor its absence tells anything: the bridges' turns wrote it like any turn, and many of the
// user's own messages have none (short ones, the code pack's, those added through the message
// route, those whose embedding failed). A group's conversation titled with the group's own name,
// or any renamed one, that nothing else tells apart stays as it is.
// One statement: a scan of each table, whatever the number of conversations and messages.
void mark_legacy_bridge_conversations(DbScope& scope, const ExistingSchema& before) {
    std::string sql = R"(UPDATE conversations c SET bridge_origin = 'legacy'
        WHERE c.bridge_origin IS NULL AND c.project_id IS NULL AND (
            c.title IN ('Telegram', 'Slack', 'E-mail drafts')
            OR c.title ~ '^Telegram (Chat|Group) (-?[0-9]{5,}|default)$'
            OR c.title ~ '^Slack ([CGD][A-Z0-9]{8,}|default)$'
            OR c.title ~ ' \(Telegram -?[0-9]{5,}\)$')";
    if (!before.missing({"messages"})) {
        // substr reads only the start of a long message.
        sql += R"(
            OR c.id IN (SELECT m.conversation_id FROM messages m WHERE m.role = 'user'
                        AND substr(m.content, 1, 31) = 'You received this email:' || chr(10) || 'From: '))";
    }
    log_line("[DB] Upgrading conversations: marking those the messaging bridges made (once)...");
    scope.exec(sql + ")");
}

// The tables only the code pack uses: workspaces, their memory, change events and file index.
// Compresses `table`.`column` with lz4 where the server has it (14 and later, built with lz4):
// several times faster to store than the default method, and read back the same; values already
// stored keep their compression. Waits at most kLz4LockWait for the table; on a failure (a table
// another session holds, say) the column stays as it is and a line says so. Commits what is open:
// called after a step's commit.
constexpr std::chrono::seconds kLz4LockWait{10};

void use_lz4_where_available(DbScope& scope, const std::string& table, const std::string& column) {
    try {
        scope.commit();
        const bool has_lz4 = !scope
                                  .exec(
                                      "SELECT 1 FROM pg_settings WHERE name = 'default_toast_compression' "
                                      "AND 'lz4' = ANY(enumvals)")
                                  .empty();
        if (has_lz4 && !scope
                            .exec("SELECT 1 FROM pg_attribute WHERE attrelid = $1::regclass "
                                  "AND attname = $2 AND attcompression <> 'l'",
                                  table, column)
                            .empty()) {
            scope.exec("SET LOCAL lock_timeout = '" + std::to_string(kLz4LockWait.count()) + "s'");
            scope.exec("ALTER TABLE " + table + " ALTER COLUMN " + column + " SET COMPRESSION lz4;");
        }
        scope.commit();
    } catch (const std::exception& error) {
        log_line("[DB] Failed to compress " + table + "." + column + " with lz4: " + one_line(error.what()));
        scope.rollback();
    }
}

void create_workspace_tables(DbScope& scope, const ExistingSchema& before) {
    scope.exec(R"(CREATE TABLE IF NOT EXISTS workspaces (
        id SERIAL PRIMARY KEY,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        title VARCHAR(255) NOT NULL,
        root_path TEXT NOT NULL,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        archived_at TIMESTAMP NULL
    );)");
    scope.commit();
    tell_added(before, {"workspaces"}, ">> Created: workspaces (code)");

    scope.exec("ALTER TABLE workspaces ADD COLUMN IF NOT EXISTS archived_at TIMESTAMP NULL;");
    scope.commit();

    scope.exec(R"(CREATE TABLE IF NOT EXISTS workspace_session_memory (
        workspace_id BIGINT PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
        memory_json JSONB NOT NULL DEFAULT '{}'::jsonb,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"workspace_session_memory"}, ">> Created: workspace_session_memory (code)");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS workspace_change_events (
        id SERIAL PRIMARY KEY,
        workspace_id BIGINT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        summary TEXT NOT NULL,
        patch_unified TEXT NOT NULL,
        affected_paths JSONB NOT NULL DEFAULT '[]'::jsonb,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"workspace_change_events"}, ">> Created: workspace_change_events (code)");

    scope.exec(R"(CREATE INDEX IF NOT EXISTS idx_workspace_change_events_ws_created
        ON workspace_change_events (workspace_id, created_at DESC);)");
    scope.commit();

    scope.exec("ALTER TABLE workspace_change_events ADD COLUMN IF NOT EXISTS applied_at TIMESTAMP;");
    scope.exec("ALTER TABLE workspace_change_events ADD COLUMN IF NOT EXISTS apply_ok BOOLEAN;");
    scope.exec("ALTER TABLE workspace_change_events ADD COLUMN IF NOT EXISTS apply_log TEXT;");
    scope.exec("ALTER TABLE workspace_change_events ADD COLUMN IF NOT EXISTS apply_dry_run_log TEXT;");
    scope.commit();

    scope.exec(R"(CREATE TABLE IF NOT EXISTS workspace_file_index (
        id SERIAL PRIMARY KEY,
        workspace_id BIGINT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
        path TEXT NOT NULL,
        size_bytes BIGINT DEFAULT 0,
        mtime_epoch BIGINT DEFAULT 0,
        content TEXT,
        last_read_at TIMESTAMP,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"workspace_file_index"}, ">> Created: workspace_file_index (code)");

    // The size and nanosecond modification time of the file on disk when its row was stored: a
    // row serves as the file's cached text only while both still match.
    scope.exec("ALTER TABLE workspace_file_index ADD COLUMN IF NOT EXISTS disk_size BIGINT;");
    scope.exec("ALTER TABLE workspace_file_index ADD COLUMN IF NOT EXISTS mtime_ns BIGINT;");
    // True on the rows a running full index builds beside the workspace's rows, on several
    // connections at once; they take those rows' place in one short step at its end. Every reader
    // of the table takes only rows that are not staged.
    scope.exec("ALTER TABLE workspace_file_index ADD COLUMN IF NOT EXISTS staged BOOLEAN NOT NULL DEFAULT false;");
    scope.commit();
    // One row per workspace and path, kept unique by a fixed-size digest of the path (a btree
    // entry holds at most about 2.7 kB, and a path may be far longer); the statements compare the
    // path itself on a hit. Databases made with the older key on the path itself move to this one.
    scope.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_workspace_file_index_path_digest "
        "ON workspace_file_index (workspace_id, md5(path), staged);");
    scope.exec(
        "ALTER TABLE workspace_file_index DROP CONSTRAINT IF EXISTS workspace_file_index_workspace_id_path_key;");
    scope.commit();
    // A full index stores a whole source tree at once.
    use_lz4_where_available(scope, "workspace_file_index", "content");
}

// Projects' uploaded files and what is derived from them: extracts, chunks, embeddings, summaries.
void create_project_understanding_tables(DbScope& scope, const ExistingSchema& before) {
    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_file_extracts (
        project_file_id BIGINT PRIMARY KEY REFERENCES project_files(id) ON DELETE CASCADE,
        project_id BIGINT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        sha256 TEXT NOT NULL,
        extracted_text TEXT NOT NULL,
        extracted_chars BIGINT DEFAULT 0,
        quality_score DOUBLE PRECISION,
        meta JSONB,
        extracted_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"project_file_extracts"}, ">> Created: project_file_extracts");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_file_chunks (
        id SERIAL PRIMARY KEY,
        project_file_id BIGINT NOT NULL REFERENCES project_files(id) ON DELETE CASCADE,
        project_id BIGINT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        chunk_index INT NOT NULL,
        chunk_text TEXT NOT NULL,
        start_char INT,
        end_char INT,
        sha256 TEXT NOT NULL,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        UNIQUE (project_file_id, chunk_index, sha256)
    );)");
    scope.commit();
    tell_added(before, {"project_file_chunks"}, ">> Created: project_file_chunks");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_file_chunk_embeddings (
        chunk_id BIGINT PRIMARY KEY REFERENCES project_file_chunks(id) ON DELETE CASCADE,
        embedding VECTOR(1536) NOT NULL,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"project_file_chunk_embeddings"}, ">> Created: project_file_chunk_embeddings");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_file_summaries (
        project_file_id BIGINT PRIMARY KEY REFERENCES project_files(id) ON DELETE CASCADE,
        project_id BIGINT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        sha256 TEXT NOT NULL,
        summary TEXT NOT NULL,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"project_file_summaries"}, ">> Created: project_file_summaries");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_summaries (
        project_id BIGINT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        summary TEXT NOT NULL,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"project_summaries"}, ">> Created: project_summaries");

    scope.exec("CREATE INDEX IF NOT EXISTS idx_pfe_project_id ON project_file_extracts (project_id);");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_pfc_project_id ON project_file_chunks (project_id);");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_pfc_file_id ON project_file_chunks (project_file_id);");
    scope.commit();
    tell_added(before, {"idx_pfe_project_id", "idx_pfc_project_id", "idx_pfc_file_id"},
               ">> Ensured: project understanding indexes");
}

// Chats and the long-term memory drawn from them.
void create_conversation_tables(DbScope& scope, const ExistingSchema& before) {
    scope.exec(R"(CREATE TABLE IF NOT EXISTS messages (
        id SERIAL PRIMARY KEY,
        conversation_id BIGINT NOT NULL,
        user_id BIGINT,
        role VARCHAR(32) NOT NULL,
        content TEXT NOT NULL,
        attachments JSONB DEFAULT '[]'::jsonb,
        citations JSONB DEFAULT '[]'::jsonb,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"messages"}, ">> Created: messages");

    scope.exec("ALTER TABLE messages ADD COLUMN IF NOT EXISTS attachments JSONB DEFAULT '[]'::jsonb;");
    scope.commit();
    tell_added(before, {"messages.attachments"}, ">> Ensured: messages.attachments");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS conversation_summaries (
        id SERIAL PRIMARY KEY,
        conversation_id BIGINT NOT NULL UNIQUE,
        summary TEXT NOT NULL,
        last_message_id BIGINT NOT NULL,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"conversation_summaries"}, ">> Created: conversation_summaries");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS memory_facts (
        id SERIAL PRIMARY KEY,
        user_id BIGINT NOT NULL,
        fact_text TEXT NOT NULL,
        tags VARCHAR(255),
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        last_used_at TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"memory_facts"}, ">> Created: memory_facts");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS vector_memory (
        id SERIAL PRIMARY KEY,
        user_id BIGINT NOT NULL,
        conversation_id BIGINT,
        message_id BIGINT,
        chunk_index INT DEFAULT 0,
        chunk_text TEXT NOT NULL,
        embedding VECTOR(1536),
        visibility TEXT DEFAULT 'private',
        firm_id BIGINT,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"vector_memory"}, ">> Created: vector_memory");

    // A row holds a 6 kB embedding, far above the 2 kB at which the server starts compressing or
    // moving values out of the row. With the target at a whole page (8160 bytes on 8 kB pages) a
    // row stays as it is whenever it fits, so that a scan reads chunk_text and embedding with
    // the row; only a longer row gets its chunk_text moved out. Set once: the statement waits for
    // an index build on the table, which another server may be running.
    if (scope.exec("SELECT 1 FROM pg_class WHERE oid = 'vector_memory'::regclass "
                   "AND 'toast_tuple_target=8160' = ANY(COALESCE(reloptions, '{}'))")
            .empty()) {
        scope.exec("ALTER TABLE vector_memory SET (toast_tuple_target = 8160);");
    }
    scope.commit();
}

// Brings an older version of the `vector` extension installed in this database to the version
// the server has files for, when its update scripts lead there. Only the extension's owner may
// update it; on a failure the database keeps the older version, which reads the same values.
void update_vector_extension(DbScope& scope) {
    // One row when update scripts lead from version $1 to the version CREATE EXTENSION installs.
    static const std::string update_path_sql = R"(SELECT 1 FROM pg_extension_update_paths('vector') p
        JOIN pg_available_extensions a ON a.name = 'vector' AND a.default_version = p.target
        WHERE p.source = $1 AND p.path IS NOT NULL)";
    try {
        const pqxx::result installed = scope.exec("SELECT extversion FROM pg_extension WHERE extname = 'vector'");
        if (!installed.empty() && !scope.exec(update_path_sql, installed[0][0].as<std::string>()).empty()) {
            scope.exec("ALTER EXTENSION vector UPDATE;");
        }
        scope.commit();
    } catch (const std::exception& error) {
        log_line("[DB] Failed to update the vector extension: " + one_line(error.what()));
        scope.rollback();
    }
}

}  // namespace

void init_db() {
    const bool code_pack = core::settings().ACTIVE_PACK.id == "code";
    DbScope scope = db();
    // A second server starting on this database waits here until the first is done, and then
    // finds everything made. The lock goes before the scope closes, on its connection.
    const SchemaLock schema_lock = take_schema_lock(scope);

    try {
        scope.exec("CREATE EXTENSION IF NOT EXISTS vector;");
        scope.commit();
    } catch (const std::exception& error) {
        log_line("[DB] Failed to create pgvector extension: " + one_line(error.what()));
        scope.rollback();
    }
    update_vector_extension(scope);
    const ExistingSchema before(scope);

    scope.exec(R"(CREATE TABLE IF NOT EXISTS users (
        id SERIAL PRIMARY KEY,
        email VARCHAR(255) UNIQUE NOT NULL,
        password_hash TEXT,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"users"}, ">> Created: users");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS conversations (
        id SERIAL PRIMARY KEY,
        user_id BIGINT NOT NULL,
        title VARCHAR(255),
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"conversations"}, ">> Created: conversations");

    scope.exec("ALTER TABLE conversations ADD COLUMN IF NOT EXISTS project_id BIGINT;");
    scope.commit();
    tell_added(before, {"conversations.project_id"}, ">> Ensured: conversations.project_id");

    // Where a bridge's conversation comes from and whose it is: the bridges find their
    // conversations by these, never by title.
    scope.exec("ALTER TABLE conversations ADD COLUMN IF NOT EXISTS bridge_origin TEXT;");
    scope.exec("ALTER TABLE conversations ADD COLUMN IF NOT EXISTS bridge_key TEXT;");
    if (!before.missing({"conversations"}) && before.missing({"conversations.bridge_origin"})) {
        mark_legacy_bridge_conversations(scope, before);
    }
    scope.exec(
        "CREATE UNIQUE INDEX IF NOT EXISTS idx_conversations_bridge "
        "ON conversations (user_id, bridge_origin, bridge_key) WHERE bridge_key IS NOT NULL;");
    scope.commit();
    tell_added(before, {"conversations.bridge_origin"}, ">> Ensured: conversations.bridge_origin");

    scope.exec(R"(CREATE TABLE IF NOT EXISTS projects (
        id SERIAL PRIMARY KEY,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        name VARCHAR(255) NOT NULL,
        root_dir TEXT NOT NULL,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        archived_at TIMESTAMP NULL
    );)");
    scope.commit();
    tell_added(before, {"projects"}, ">> Created: projects");

    scope.exec("ALTER TABLE projects ADD COLUMN IF NOT EXISTS archived_at TIMESTAMP NULL;");
    scope.commit();

    scope.exec(R"(CREATE INDEX IF NOT EXISTS idx_projects_user_archived_updated
        ON projects (user_id, archived_at, updated_at DESC);)");
    scope.commit();

    // The project-file index and its indexes wait for the next commit.
    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_file_index (
        id BIGSERIAL PRIMARY KEY,
        project_id BIGINT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL,
        path TEXT NOT NULL,
        filename TEXT NOT NULL,
        file_type TEXT,
        size_bytes BIGINT,
        sha256 TEXT,
        extracted_text TEXT,
        metadata JSONB,
        created_at TIMESTAMP DEFAULT NOW(),
        updated_at TIMESTAMP DEFAULT NOW(),
        UNIQUE (project_id, path)
    );)");
    tell_added(before, {"project_file_index"}, ">> Created: project_file_index");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_pfi_project_id ON project_file_index (project_id);");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_pfi_user_id ON project_file_index (user_id);");
    tell_added(before, {"idx_pfi_project_id", "idx_pfi_user_id"}, ">> Ensured: project_file_index indexes");

    if (code_pack) {
        create_workspace_tables(scope, before);
    }

    scope.exec(R"(CREATE TABLE IF NOT EXISTS project_files (
        id SERIAL PRIMARY KEY,
        project_id BIGINT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,
        user_id BIGINT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        filename TEXT NOT NULL,
        stored_path TEXT NOT NULL,
        size_bytes BIGINT DEFAULT 0,
        sha256 TEXT,
        mime_type TEXT,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    // How the file's ingestion failed: the failures since it was last uploaded, the last reason,
    // and when it is tried again (none once it is left failed).
    scope.exec("ALTER TABLE project_files ADD COLUMN IF NOT EXISTS ingest_failures INT NOT NULL DEFAULT 0;");
    scope.exec("ALTER TABLE project_files ADD COLUMN IF NOT EXISTS ingest_error TEXT;");
    scope.exec("ALTER TABLE project_files ADD COLUMN IF NOT EXISTS ingest_retry_at TIMESTAMP;");
    scope.commit();
    tell_added(before, {"project_files"}, ">> Created: project_files");

    scope.exec("CREATE INDEX IF NOT EXISTS idx_projects_user_id ON projects (user_id);");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_project_files_project_id ON project_files (project_id);");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_project_files_user_id ON project_files (user_id);");
    scope.exec("CREATE INDEX IF NOT EXISTS idx_conversations_project_id ON conversations (project_id);");
    scope.commit();
    tell_added(before,
               {"idx_projects_user_id", "idx_project_files_project_id", "idx_project_files_user_id",
                "idx_conversations_project_id"},
               ">> Ensured: projects/project_files indexes");

    create_project_understanding_tables(scope, before);

    scope.exec(R"(CREATE TABLE IF NOT EXISTS local_settings (
        id SERIAL PRIMARY KEY,
        user_id BIGINT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
        local_api_key VARCHAR(255),
        active_pack_id VARCHAR(32) DEFAULT 'general',
        last_synced_at TIMESTAMP,
        created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
        updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    );)");
    scope.commit();
    tell_added(before, {"local_settings"}, ">> Created: local_settings");

    create_conversation_tables(scope, before);

    // A project file's extracted text is as large as an upload.
    use_lz4_where_available(scope, "project_file_index", "extracted_text");

    ensure_store_indexes(scope);
}

}  // namespace irvo::storage
