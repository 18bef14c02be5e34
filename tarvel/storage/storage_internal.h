#pragma once

// What the storage area's own files share beyond storage.h.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tarvel/storage/storage.h"

namespace irvo::storage {

// IRVO_DB_NAME, or "irvo_" + the active pack id: the database db() connects to.
std::string database_name();

// The indexes that keep a statement of one conversation (and the message and conversation lists,
// the summary and the fact steps) from reading the rows of every other one, by name.
const std::vector<std::string>& store_index_names();

// The trigram index of the keyword search over all of a user's memory, LOWER(chunk_text) LIKE
// '%…%' (pg_trgm): what follows "CREATE INDEX <name> ". An insert adds its row to the index's
// pending list, which the insert that fills it (4 MB, some hundreds of chunks) or a vacuum sorts
// into the index: a fourth of the work of updating the index row by row.
inline constexpr const char* kTrigramIndexName = "idx_vector_memory_chunk_trgm";
inline constexpr const char* kTrigramIndexOn = "ON vector_memory USING gin (lower(chunk_text) gin_trgm_ops)";

// Below this many vector-memory rows init_db builds the trigram index itself (in about a second);
// beside as many or more, build_deferred_indexes builds it while the server serves.
inline constexpr std::int64_t kTrigramIndexAtStartRows = 2000;

// What became of an index: a concurrent build that was cut short leaves an invalid one, which no
// statement uses. kIndexStatesSql lists the indexes of the current schema: name, valid.
enum class IndexState { missing, invalid, valid };
inline constexpr const char* kIndexStatesSql =
    "SELECT c.relname, i.indisvalid FROM pg_class c JOIN pg_index i ON i.indexrelid = c.oid "
    "WHERE c.relnamespace = current_schema()::regnamespace";

// Two servers may start on one database at once: one at a time brings its schema up to date, and
// one at a time builds the trigram index, each under a database-wide advisory lock (of the two-key
// form, which no lock of the one-key form meets).
inline constexpr int kStoreLockClass = 1230132815;  // "IRVO"
inline constexpr int kSchemaLockKey = 1;
inline constexpr int kTrigramBuildLockKey = 2;

// How long a start waits for another server's schema step before it fails.
inline constexpr std::chrono::seconds kSchemaLockWait{600};

// Takes the schema lock on `scope`'s connection, held until that connection closes: at once when
// no other server holds it; otherwise says so in a line and waits at most `most` for it, then
// throws std::runtime_error naming the limit. Commits what is open.
void take_schema_lock(DbScope& scope, std::chrono::seconds most = kSchemaLockWait);

// The trigram build lock, taken without waiting (true when this connection now holds it) and
// given back; and the line of a server that finds another building the index.
inline constexpr const char* kTryTrigramBuildLockSql = "SELECT pg_try_advisory_lock(1230132815, 2)";
inline constexpr const char* kTrigramBuildUnlockSql = "SELECT pg_advisory_unlock(1230132815, 2)";
inline constexpr const char* kTrigramBuiltElsewhereLine =
    "[DB] Another server is building the trigram index of the keyword search over all memory; this one goes on "
    "without building it";

// Creates the missing indexes of store_index_names() and, where the server has pg_trgm and the
// role may create it, the trigram index, each in a transaction of its own; init_db calls it once
// every table exists. Prints a line before building on tables that already hold many rows, and
// one when pg_trgm cannot be had (the keyword search then reads every row, with the same
// results). Beside kTrigramIndexAtStartRows vector-memory rows or more it leaves the trigram
// index to build_deferred_indexes and says so; while another server builds it (holding the
// trigram build lock) it leaves it to that server and says so. A failure costs only speed: it is
// printed and the next index follows. On a database that has them all it runs one catalog query.
void ensure_store_indexes(DbScope& scope);

}  // namespace irvo::storage
