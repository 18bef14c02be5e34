#pragma once

// What the storage area's own files share beyond storage.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvel/storage/storage.h"

namespace irvo::storage {

// IRVO_DB_NAME, or the active pack's db_name ("irvo_" + its id): the database db() connects to.
std::string database_name();

// A test hook: the indexes that keep a statement of one conversation (and the message and
// conversation lists, the summary and the fact steps) from reading the rows of every other one, by
// name. The server builds them (ensure_store_indexes) without this list; the tests and the store
// benchmark check it against the database.
const std::vector<std::string>& store_index_names_for_tests();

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

// The schema lock, held on a scope's connection (a session lock, which outlives the transactions
// of its scope) until this goes: then whatever the scope has open is rolled back and the lock is
// given back on that same connection, so that the next start finds it free at once, also after a
// schema step that failed. The scope must outlive it.
class SchemaLock {
public:
    explicit SchemaLock(DbScope& scope) : scope_(scope) {}
    SchemaLock(const SchemaLock&) = delete;
    SchemaLock& operator=(const SchemaLock&) = delete;
    ~SchemaLock();

private:
    DbScope& scope_;
};

// Takes the schema lock on `scope`'s connection, held until the answer goes: at once when no
// other server holds it; otherwise says so in a line and waits at most `most` for it, then throws
// std::runtime_error naming the limit. Commits what is open.
[[nodiscard]] SchemaLock take_schema_lock(DbScope& scope, std::chrono::seconds most = kSchemaLockWait);

// A test hook: build_deferred_indexes runs `action` once it has built the trigram index, before it
// gathers the table's statistics for it (an empty action: nothing). The server never sets it; the
// tests hold the statistics there.
void before_trigram_statistics_for_tests(std::function<void()> action);

// The trigram build lock, taken without waiting (true when this connection now holds it) and
// given back; and the line of a start that finds another server building the index.
inline constexpr const char* kTryTrigramBuildLockSql = "SELECT pg_try_advisory_lock(1230132815, 2)";
inline constexpr const char* kTrigramBuildUnlockSql = "SELECT pg_advisory_unlock(1230132815, 2)";
inline constexpr const char* kTrigramBuiltElsewhereLine =
    "[DB] Another server is building the trigram index of the keyword search over all memory; this one starts "
    "without it and sees to it once that build ends";

// Creates the missing store indexes (those store_index_names_for_tests lists) and, where the server
// has pg_trgm and the role may create it, the trigram index, each in a transaction of its own;
// init_db calls it once every table exists. Prints a line before building on tables that already
// hold many rows, and one when pg_trgm cannot be had (the keyword search then reads every row, with
// the same results). Beside kTrigramIndexAtStartRows vector-memory rows or more it leaves the
// trigram index to build_deferred_indexes and says so; while another server builds it (holding the
// trigram build lock) it leaves it to that server and says so. A failure costs only speed: it is
// printed and the next index follows. On a database that has them all it runs one catalog query.
void ensure_store_indexes(DbScope& scope);

// The message list's readers (get_conversation_messages).

// The answer's piece: about this many bytes of its text at a time, each content escaped this many
// bytes at a time.
inline constexpr std::size_t kListPieceBytes = 64 * 1024;
// The most one reader of a message list holds: a page (a long message's slice with the part of
// its content not yet escaped, at most a piece, held beside it in its place) and a piece, which
// is at most kListPieceBytes and then one step of content escaped at up to six times its size.
inline constexpr std::size_t kListReaderBytes = kMessagePageBytes + kListPieceBytes + 7 * kListPieceBytes;

// Admits the readers of message lists: at most `openings` read their first page at once and at
// most `waiting` more wait up to `opening_wait` for their turn, and the readers together hold at
// most `held_bytes`, each counted at `reader_bytes`, with the long contents they share.
class ListReaderGate {
public:
    ListReaderGate(std::size_t held_bytes, std::size_t reader_bytes, int openings, int waiting,
                   std::chrono::milliseconds opening_wait, std::chrono::seconds retry_after);
    ListReaderGate(const ListReaderGate&) = delete;
    ListReaderGate& operator=(const ListReaderGate&) = delete;

    // One admitted reader: its share of the bound and, until its list is open, its opening place;
    // both go back with it.
    class Reader {
    public:
        explicit Reader(ListReaderGate& gate) : gate_(gate) {}
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // The bytes it holds now (at most the gate's reader_bytes, as its maker keeps them).
        void hold(std::size_t bytes);
        // Its answer's first piece is made: the opening place goes back.
        void opened();

    private:
        ListReaderGate& gate_;
        std::size_t held_ = 0;
        bool opening_ = true;
    };

    // Waits for an opening place while every one is taken (in one of the waiting places, at most
    // the opening wait). Throws HttpError 503 naming the limit, with a Retry-After header: "Too
    // many message lists being opened at once: ..." when every waiting place is taken too or the
    // wait ends first, "Too many message lists being read at once: ..." when the bound has no room
    // for one more reader.
    std::unique_ptr<Reader> enter();

    // Counts `bytes` that readers share under the bound; false (nothing counted) when it has no
    // room for them. share_back gives them back.
    bool share(std::size_t bytes);
    void share_back(std::size_t bytes);

    // A test hook: the bound's use by the readers admitted (the bytes counted for them). The
    // server reads none of these counts; the message list's tests do.
    std::size_t reserved_for_tests() const;
    // A test hook: the bytes shared under the bound.
    std::size_t shared_for_tests() const;
    // A test hook: the bytes the readers hold now, by their own count.
    std::size_t held_for_tests() const { return held_.load(); }
    // A test hook: the readers opening their lists now.
    int opening_for_tests() const;
    // A test hook: the readers waiting for a place to open one.
    int waiting_for_tests() const;

private:
    std::string opening_refusal() const;

    const std::size_t capacity_;
    const std::size_t reader_bytes_;
    const int openings_;
    const int waiting_places_;
    const std::chrono::milliseconds opening_wait_;
    const std::chrono::seconds retry_after_;
    std::atomic<std::size_t> held_{0};
    mutable std::mutex mutex_;  // guards reserved_, shared_, opening_ and waiting_
    std::condition_variable opening_freed_;
    std::size_t reserved_ = 0;
    std::size_t shared_ = 0;
    int opening_ = 0;
    int waiting_ = 0;
};

// The process's gate: kListHeldBytes, kListReaderBytes each, kListOpeningsAtOnce openings and
// kListOpeningsWaiting places to wait kListOpeningWait in.
ListReaderGate& list_reader_gate();

// Where a read of a message list stands in the list page readers' lines; declared from the last
// line to the first (ListRead::hurry compares them).
enum class ListTurn {
    // A read of a list past its opening (a page, a slice, a long content): first come, first served.
    ordinary,
    // The first read of a list being opened (its worker waits for it, holding an opening place):
    // before every ordinary read.
    opening,
    // A further read of a list whose opening read is done (a long content, a slice, a page its
    // first piece needs): before the openings still in line, so that the openings begun end and
    // give their places to those waiting, rather than each waiting behind the opening reads of
    // every list that came after it.
    opening_begun,
};

// The threads that read the message lists' pages, each on a database scope of its own: at most
// as many scopes for lists at once as there are threads, whatever the number of readers.
class ListPageReaders {
public:
    // A job: runs its read when `run` is true; when false (the readers are stopping) it must end
    // its read's waits without reading. It must not throw; one that does is logged.
    using Job = std::function<void(bool run)>;

    // `threads` threads, started with the first job (again after stop).
    explicit ListPageReaders(int threads);
    // Stops them.
    ~ListPageReaders();
    ListPageReaders(const ListPageReaders&) = delete;
    ListPageReaders& operator=(const ListPageReaders&) = delete;

    // Runs `job` on one of the threads, in turn with the others of its line (first come, first
    // served); the lines go in the order opening_begun, opening, ordinary (ListTurn). While
    // stopping, a job is dropped at once.
    void submit(Job job, ListTurn turn = ListTurn::ordinary);

    // Drops the jobs in line, lets those running end, and joins the threads. A job submitted
    // after this starts them anew.
    void stop();

private:
    void run();

    const int thread_count_;
    std::mutex stop_mutex_;  // one stop at a time
    std::mutex mutex_;       // guards begun_, openings_, jobs_, threads_ and stopping_
    std::condition_variable job_added_;
    std::deque<Job> begun_;
    std::deque<Job> openings_;
    std::deque<Job> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// The process's readers: kListPageReaders threads, started on first use, stopped by
// stop_list_page_readers (the server's shutdown).
ListPageReaders& list_page_readers();

// The watches of this server's running turns (ConversationWatch), by the user and conversation
// they watch.
class ConversationWatches {
public:
    // Registers a watch: marked deleted at once while a delete of its conversation is committing.
    void add(ConversationWatch& watch);
    void remove(ConversationWatch& watch);
    // A delete of conversation `conversation_id` of `user_id` is about to commit: its watches, and
    // those registered until it has ended, are marked deleted, so that no turn finds the
    // conversation gone from the database with its watch not yet marked.
    void deleting(UserId user_id, ConversationId conversation_id);
    // That delete has ended: committed, its marks stay; otherwise they are taken back.
    void delete_ended(UserId user_id, ConversationId conversation_id, bool committed);

private:
    using Key = std::pair<UserId, ConversationId>;
    std::mutex mutex_;  // guards watches_ and deleting_
    std::multimap<Key, ConversationWatch*> watches_;
    std::multiset<Key> deleting_;
};

// The process's watches.
ConversationWatches& conversation_watches();

}  // namespace irvo::storage
