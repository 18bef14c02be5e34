#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/db_scope_fwd.h"
#include "common/http/http_error.h"
#include "common/ids/ids.h"
#include "common/json/json.h"
#include "tarvel/core/core.h"

namespace irvo {
class Application;
struct Response;
}

namespace irvo::storage {

// The connection scope of one operation and the bound on operations at once (common/db: a file
// that runs statements includes common/db/db_scope.h, one that takes a slot common/db/db_slots.h).
using irvo::DbBusy;
using irvo::DbScope;
using irvo::DbSlots;

// How many database operations of the process run at once, and how long one waits for its turn.
// The embedded cluster allows 100 connections; this leaves room for the user's own tools.
constexpr int kDbOperationsAtOnce = 64;
constexpr std::chrono::seconds kDbTurnWait{60};

// A conversation's message list is read a page at a time as its client takes it
// (get_conversation_messages), so that its readers take only a share of the server:
// - a page: the conversation's next rows up to this many bytes (the first always; a message
//   longer than this is read in slices of about as much) and at most kMessagePageRows rows;
constexpr std::size_t kMessagePageBytes = 128 * 1024;
constexpr std::int64_t kMessagePageRows = 256;
// - the database slots its pages take at most: the threads that read them (of kDbOperationsAtOnce).
//   Each page opens a connection of its own, and a new connection is the database's costliest
//   work beside a crowd of list readers (a fork and its exit: a core for tens of ms on a virtual
//   machine): four at once leave the other cores of an ordinary machine to other requests;
constexpr int kListPageReaders = 4;
// - the lists being opened at once (their first pages read while their workers wait): one more
//   waits its turn, at most kListOpeningWait, in one of kListOpeningsWaiting places; past those it
//   is refused with 503 and a Retry-After. Together they hold at most half the server's workers
//   (256, ServerOptions::threads), so that the others serve everything else;
constexpr int kListOpeningsAtOnce = 32;
constexpr int kListOpeningsWaiting = 96;
constexpr std::chrono::seconds kListOpeningWait{10};
// - the bytes that all its readers together may hold, their pages and what waits for their
//   clients: each reader is counted at the most it may hold (kListReaderBytes, storage_internal.h),
//   and a reader beyond the bound is refused with 503 and a Retry-After. A message longer than a
//   page is read whole once and shared by every reader at it while they write it, counted once
//   under the same bound; when the bound has no room for it, a reader reads it in slices instead;
constexpr std::size_t kListHeldBytes = 640 * 1024 * 1024;
// - how long a page may wait for its turn among the readers' pages before the list fails;
constexpr std::chrono::seconds kListPageWait{30};
// - how long a refused client is asked to wait before it tries again.
constexpr std::chrono::seconds kListRetryAfter{2};

// The slots every db() call takes from.
DbSlots& db_slots();

// Opens a connection to IRVO_DB_NAME (default "irvo_" + the active pack id); before its first
// statement the scope makes sure the `vector` extension exists (silently skipped when that
// fails). Waits for a slot of db_slots() first. Throws when the settings are malformed, the server cannot be reached or no slot came
// free in time (DbBusy); the connection is then closed.
DbScope db();
// Like db(), for a scope that another thread uses: only when a slot is free now, without waiting;
// nothing otherwise. Throws like db() when the connection fails.
std::optional<DbScope> try_db();

// The answer to a request whose handler failed because the database server cannot be reached
// (down, starting, shutting down, connection lost, no descriptor left to connect with): 503
// "Database unavailable". Prints once per outage a line naming the cause it saw; it tells how to
// start the embedded database when no server was there to connect to. A request that waited in
// vain for a database slot (DbBusy) answers 503 with the DbBusy text and a Retry-After. A
// statement the server could not write for want of room (is_database_disk_full) answers 507
// kDatabaseDiskFullText and prints "[DB] The database's disk is full: <report>". Nothing for any
// other failure.
std::optional<HttpError> database_failure_answer(const std::exception& failure);

// What a client is told when the database server's disk is full.
inline constexpr const char* kDatabaseDiskFullText = "the database's disk is full";

// Whether the failure is the database server's refusal to write for want of room (SQLSTATE 53100,
// disk_full).
bool is_database_disk_full(const std::exception& failure);

// Whether `failure` says that the database server cannot be reached (down, starting, shutting
// down, connection lost), as opposed to a failure of the statement itself.
bool is_database_unreachable(const std::exception& failure);

// What the client library's report of a failed connection tells of its cause (no free
// descriptor, a slow connect, no slot left on the server, no server there, one starting or
// stopping), and whether starting the embedded database is what helps.
struct DatabaseOutageCause {
    std::string text;
    bool start_database = false;
};
DatabaseOutageCause database_outage_cause(std::string_view report);

// Tells that a connection succeeded: a later outage is told again.
void note_database_reached() noexcept;

// libpq connection string for `database` from IRVO_DB_HOST, IRVO_DB_PORT, IRVO_DB_USER and
// IRVO_DB_PASSWORD, read now. Throws when the port is not a whole number. A host starting with
// "/" is the folder of the server's unix socket.
std::string connection_string(const std::string& database);

// Creates the general and code packs' databases when missing. Never throws; prints progress
// and failures.
void ensure_databases_exist();

// Brings the running pack's database to the current schema. Prints a progress line for each
// table, column or group of indexes it added, nothing for what was there. Throws on failure.
void init_db();

// How long a server that finds another one building the trigram index waits for that build to end
// (beside its serving) before it leaves the index to the next start.
constexpr std::chrono::minutes kTrigramBuildWait{30};

// Builds the indexes that init_db leaves for later, on a connection of its own and beside the
// running server (writers go on meanwhile): the trigram index of the keyword search over all of
// a large store's memory, which takes tens of seconds to build once. Prints a line before and
// after; a failure is printed, and the next start tries again. One catalog query when there is
// nothing to build. One server builds at a time: while another holds the trigram build lock (a
// server killed during its build holds it until the database has ended its backend) this one says
// so and waits for it, at most `wait_most`, trying the lock each second with a short statement (a
// connection that waited inside one would hold a snapshot that the other build waits for), then
// leaves a valid index as it is and drops and builds anew one that the other build left invalid.
// The database ends the build when its connection goes away. Does not begin once
// stop_deferred_index_build has been called (the server stops). Never throws.
void build_deferred_indexes(std::chrono::seconds wait_most = kTrigramBuildWait);

// Stops the run of build_deferred_indexes, if any (the shutdown): cancels its build in the database
// (which would otherwise go on building for a server that is gone, holding the next start's
// statements on the table), or ends its wait for another server's build, and waits up to 10 s for
// the run to end; its invalid index is built anew at the next start. When a build or a wait was
// under way, its line ("The trigram index build stopped with the server…", or that the index is
// built and only its statistics stopped) is written before this returns. A run that has not begun
// by then does not begin (and writes nothing); the stop holds until a run has come and ended.
// Prints a line when the database cannot be asked. Never throws.
void stop_deferred_index_build();

// Stops the threads that read the message lists' pages (the shutdown): the reads in line are
// dropped (their lists end short), those running end, and the threads are joined. Never throws.
void stop_list_page_readers();

// =============================================================================================
// The local user, its settings row, conversations and messages
//
// Each function opens its own connection through db(), commits what it writes and passes
// database failures on to its caller unchanged.

// The user id of the first local_settings row (lowest id), or nullopt when there is none.
// Creates nothing.
std::optional<UserId> get_or_create_local_user();
// The same on the caller's connection, for a step that reads more there.
std::optional<UserId> get_or_create_local_user(DbScope& scope);

// The local user's id. On first need creates the users row (or takes the lowest existing one)
// and its local_settings row, in one transaction. Concurrent first calls are serialised by a
// transaction-level advisory lock: they all answer the same id and leave one row in each table.
UserId ensure_local_user_id();
// The same on the caller's connection. When the row is not there at first, it commits what is
// open on the connection (the creation, or the lock it waited on): call it first on a fresh one.
UserId ensure_local_user_id(DbScope& scope);

// One local_settings row. last_synced_at is ISO 8601 text.
struct LocalSettings {
    std::int64_t id;
    UserId user_id{};
    std::optional<std::string> local_api_key;
    std::optional<std::string> last_synced_at;
};

// The settings row of `user_id`, or nullopt when the user has none. A null key is still a row.
std::optional<LocalSettings> get_local_settings(UserId user_id);

// Inserts or updates the settings row of `user_id`: both values are written as given (nullopt
// stores null) and last_synced_at becomes the current time; nothing else changes. Throws when
// `user_id` names no users row.
void upsert_local_settings(UserId user_id, std::optional<std::string> local_api_key = std::nullopt,
                           std::optional<std::string> active_pack_id = std::nullopt);

// A code workspace's row.
struct WorkspaceRow {
    std::int64_t id = 0;
    std::string root_path;  // as stored
};

// The workspace `workspace_id` when it belongs to `user_id` (nullopt for another user's
// workspace and for none), looked up on a connection of its own. Every lookup of a workspace row
// by its id goes through here.
std::optional<WorkspaceRow> find_workspace(UserId user_id, WorkspaceId workspace_id);
// The same, looked up on the caller's connection.
std::optional<WorkspaceRow> find_workspace(DbScope& scope, UserId user_id, WorkspaceId workspace_id);

// The most characters a conversation's title holds (its column's size).
inline constexpr std::size_t kConversationTitleChars = 255;

// Stores a conversation and returns its id. An absent or empty title is stored as
// "New conversation"; any other title, blanks included, as it is.
ConversationId create_conversation(UserId user_id, const std::optional<std::string>& title,
                                   std::optional<ProjectId> project_id = std::nullopt);

// The user's conversations without a project (project_id absent) or of that project (0 included),
// newest first: a JSON list of {"id", "title", "created_at"}. A null or empty title shows as
// "Conversation <id>"; created_at is ISO 8601 text or null.
Json list_conversations(UserId user_id, std::optional<ProjectId> project_id = std::nullopt);

// Characters of a stored content that list_recent_messages measures beyond its budget, so that a
// content that fits the budget once the white space around it is trimmed is measured exactly.
inline constexpr std::size_t kRecentMessagesReadAhead = 4096;
// The first window in which list_recent_messages tests the blankness of a content it reads whole
// (no budget); windows twice as long follow while all read so far is white space.
inline constexpr std::size_t kRecentMessagesBlankTestChars = 65536;

// Which messages list_recent_messages loads, and how much of each.
struct RecentMessagesWindow {
    // Characters of content that the newest-first walk of the caller may take in all. Every row
    // the walk can reach is loaded: those whose newer rows hold at most `budget` characters
    // together, so the row that overruns the budget comes too. No row's content is loaded
    // beyond `budget` characters. A content is measured up to `budget` +
    // kRecentMessagesReadAhead characters (from its first character that is not white space,
    // when trimmed): a longer one counts as that many characters plus one. Trimmed, the results
    // are those of the whole content: a content is blank only when all of it is white space, and
    // white space before or after the text, however long, is neither counted nor returned. The
    // database reads a content's leading white space, and beyond it about twice the measured
    // window, or on to the end while all it finds is white space. SIZE_MAX: no budget, the
    // contents are loaded whole.
    std::size_t budget = 0;
    std::size_t max_rows = 0;    // at most this many rows, the newest
    bool trimmed = false;        // content trimmed (trim()); rows left empty are skipped
    MessageId except_id{};       // a message left out (0: none)
};

// The newest messages of a conversation that a turn can send, as much of each as it can send,
// cut in the database so that memory stays bounded whatever the conversation holds.
struct RecentMessages {
    // Oldest first: {"id", "role", "content", "content_chars", "created_at"}: content cut to the
    // budget, content_chars its full length in characters (of the trimmed content when trimmed),
    // or the read window plus one for a content longer than the window (see the budget).
    Json rows;
    std::int64_t total_rows = 0;  // messages of the conversation, empty ones and except_id included
};
// The database's cost of one call does not grow with the length of the stored texts (with a
// budget): it reads only their leading parts, and white space as far as it runs at their edges.
// Runs on the caller's connection.
RecentMessages list_recent_messages(DbScope& scope, ConversationId conversation_id, const RecentMessagesWindow& window);

// Whether conversation `conversation_id` exists and belongs to `user_id`; an id beyond the
// column's range is no conversation (and no failure).
bool is_users_conversation(DbScope& scope, UserId user_id, ConversationId conversation_id);

// A running turn's watch on its conversation, so that the turn looks whether the conversation is
// still there at no database cost: registered with this server while it lives, the watch is marked
// by delete_conversation_endpoint as a delete of that conversation commits (from just before its
// commit, so that no turn finds the conversation gone from the database with its watch unmarked;
// unmarked again when the commit fails). Made before the read that finds the conversation (the
// turn's intake), it misses no delete of this server after that read. A delete made by another
// process is not seen: against that one, every row of the turn is written in a statement that
// finds the conversation (from_conversation_for_share).
class ConversationWatch : public core::ConversationMark {
public:
    ConversationWatch(UserId user_id, ConversationId conversation_id);
    ~ConversationWatch();
    ConversationWatch(const ConversationWatch&) = delete;
    ConversationWatch& operator=(const ConversationWatch&) = delete;

private:
    friend class ConversationWatches;  // marks it
};

// The attachment records kept on one stored message's row.
struct SavedAttachments {
    MessageId message_id{};
    Json saved = Json::array();
};

// How the attachments of a stored message are kept. It lives above storage: the application's
// assembly hands in projects::message_attachment_saver().
struct AttachmentSaver {
    // Saves the attachments of the stored message `message_id` of conversation `conversation_id`
    // (the list of a message body) and answers the records to keep on its row. Throws HttpError
    // to refuse attachments whose data cannot be read, and leaves no file behind when it fails.
    std::function<Json(ConversationId conversation_id, MessageId message_id, const Json& attachments)> save;
    // Removes what `save` wrote for the message, given the records it answered: the message's
    // transaction failed after it. Never throws.
    std::function<void(ConversationId conversation_id, MessageId message_id, const Json& saved)> discard;
    // Removes the files of a deleted conversation's messages, given the records on their rows,
    // and the conversation's folder once it is empty: called after the deletion committed. A
    // file that cannot be removed is logged. Never throws.
    std::function<void(ConversationId conversation_id, const std::vector<SavedAttachments>& messages)>
        discard_conversation;
};

// The source of an INSERT … SELECT that writes a row of a conversation only while the
// conversation is there: "FROM conversations WHERE id = <id>::bigint AND user_id = <user>::bigint
// FOR SHARE", `id` and `user` being placeholders of the statement ("$1"; no user is compared when
// `user` is empty). The conversation's row is held until the commit, and delete_conversation_endpoint
// locks it FOR UPDATE before it deletes: a write either commits first, and what it wrote goes with
// the conversation, or waits and finds the conversation gone, writing nothing.
std::string from_conversation_for_share(std::string_view id, std::string_view user = {});

// A message stored by insert_owned_message, with the attachment records kept on its row.
struct OwnedMessage {
    MessageId id{};
    Json attachments = Json::array();
};

// Stores one message when conversation `conversation_id` belongs to `user_id`; nullopt, storing
// nothing, otherwise. The check and the insert are one statement (from_conversation_for_share), so
// no message outlives a conversation deleted at the same moment.
//
// Without a `save`, a non-empty list of `attachments` is kept on the row as the records given
// (std::invalid_argument for one that is not a list): the files a turn made, already written.
// With one, a non-empty list of `attachments` is saved with `save` inside the same transaction, and what it
// answers is recorded on the row before the commit, so the message and its attachments are stored
// together or not at all (a transaction that fails after the files were written discards them,
// unless the connection was lost during the commit, which may have stored the message):
// - `save` refuses (HttpError, such as 422 for data that cannot be read): that error is thrown and
//   nothing is stored;
// - `save` fails otherwise: it prints "WARN: failed to persist message attachments: <why>" and
//   nothing is stored; a full disk answers HttpError 507 "no space left on the disk"
//   (kDiskFullText), any other failure (a read-only file system, a folder the server may not
//   write, an item that is not an object) HttpError 500 "The attachments could not be written:
//   <why>. Nothing of the message was stored."
std::optional<OwnedMessage> insert_owned_message(UserId user_id, ConversationId conversation_id,
                                                 const std::string& role, const std::string& content,
                                                 const Json& attachments = Json::array(),
                                                 const AttachmentSaver& save = {});

// Conversations kept by the messaging bridges. Each is found again by where its messages come
// from (`bridge_origin`) and by whose chat, channel or sender it is (`bridge_key`), never by its
// title: titles are free text that the user and the auto-title step change at will.
inline constexpr std::string_view kBridgeTelegramOwner = "telegram_owner";  // the user's paired chat
inline constexpr std::string_view kBridgeTelegram = "telegram";             // any other Telegram chat, by chat id
inline constexpr std::string_view kBridgeSlack = "slack";                   // a Slack channel, by channel id
inline constexpr std::string_view kBridgeEmail = "email";                   // reply drafts for one sender, by address
// Made by the bridges before they kept keys (found by title then): never found again by a bridge,
// and taken as holding outsiders' text.
inline constexpr std::string_view kBridgeLegacy = "legacy";

struct BridgeConversation {
    ConversationId id{};
    bool created = false;  // made by this call
};

// The conversation of `user_id` with this origin and key, made with `title` when there is none.
// Concurrent calls for one key give one conversation. Throws on database failures.
BridgeConversation find_or_create_bridge_conversation(UserId user_id, const std::string& origin, const std::string& key,
                                                      const std::string& title);

// Whether a conversation holds text written by others than the user: it belongs to any bridge but
// the user's own Telegram chat. False for the front end's conversations and for ids that name none.
// Runs on the caller's connection, and commits there.
bool holds_outsider_text(DbScope& scope, ConversationId conversation_id);

// =============================================================================================
// Conversation routes and the stored-token route
//
// The route handlers act for the local user (ensure_local_user_id is their first step) and fail
// by throwing HttpError with the answer's status and detail. A text value of a request body
// (`title`, `role`, `content`) counts as empty when it is absent or holds null, false, 0, "", []
// or {}; any other value that is not text is refused with 400 "<key> must be a string", and text
// holding a NUL character (which the database cannot store) with 400 "<key> must not contain NUL
// characters".

// GET "/api/conversations": {"conversations": [...]} of the local user without a project
// (project_id absent) or of that project.
Json get_conversations(std::optional<ProjectId> project_id);

// The body of POST "/api/conversations".
struct NewConversationRequest {
    std::string title;                    // trimmed; "New chat" when empty
    std::optional<ProjectId> project_id;  // absent or null: none; the project is not looked up
};
// Reads it: 400 for a title over 255 characters or a `project_id` that is not an integer.
NewConversationRequest read_new_conversation_request(const Json& body);

// POST "/api/conversations": stores a conversation with the request's title under its project;
// answers {"id", "title"}.
Json create_conversation_endpoint(const NewConversationRequest& body);

// GET "/api/conversations/{cid}/messages": {"messages": [...]} as list_messages (storage/uncalled)
// gives them (the same text as that list written compact), empty when `cid` is no conversation of
// the local user.
// The rows are read by pages in the order of their ids (see kMessagePageBytes), each page on a
// database scope of its own: the first, with the look-up of the conversation's owner, before the
// answer's head goes out (an answer to HEAD reads none), each next one once the client has taken the one before, by the list page readers, while
// the answer rests. Each content is escaped a piece at a time, so a reader holds about a page and
// the piece its client has not taken, whatever the conversation's size, and a client that is
// behind or never reads holds no thread. A row added while a client reads is in its answer when
// its id is above those of the pages read so far. Past kListOpeningsAtOnce lists being opened, a
// list waits its turn (see kListOpeningWait); refused with 503 and a Retry-After past the places
// to wait in, past that wait, or past kListHeldBytes held by the lists' readers.
// `head`: the answer to HEAD, which reads none of the rows.
Response get_conversation_messages(std::int64_t cid, bool head);

// The body of POST "/api/conversations/{cid}/messages". Its attachments stay where the body holds
// them (they may be large): the body outlives the request record.
struct NewMessageRequest {
    std::string role;         // trimmed, lower-cased: "user" or "assistant"
    std::string content;      // trimmed, not empty
    const Json& attachments;  // a list ([] when empty)
};
// Reads it, checking in this order `role` (400 "role must be 'user' or 'assistant'"), `content`
// (400 "content is required") and `attachments` (message_attachments).
NewMessageRequest read_new_message_request(const Json& body);

// The `attachments` of a message's body, read alike by every road that takes them (the message
// route, the chat route and the front-end socket) before anything is stored. Absent, null or
// empty (false, 0, "", {} or []) is no attachment: an empty list. Any other value that is not a
// list (one object, a string, a number, true) is refused with HttpError 400 "attachments must be
// a list", and a list with an item that is not an object with HttpError 400 "each attachment must
// be an object with name and data_url". Answers the list (in `body`, or a static empty list).
const Json& message_attachments(const Json& body);

// POST "/api/conversations/{cid}/messages": stores the message if the conversation is the local
// user's, in the same statement (404 "Conversation not found" otherwise), with its attachments
// saved by `save_attachments` (under the uploads folder) and recorded on the row, as
// insert_owned_message tells: attachment data that cannot be read is refused (422), a full disk
// answers 507 and another failure to write them 500 naming its cause, storing nothing. Answers
// {"ok": true, "id", "attachments"}.
Json create_conversation_message(std::int64_t cid, const NewMessageRequest& body,
                                 const AttachmentSaver& save_attachments);

// The body of PATCH "/api/conversations/{cid}" and POST "/api/conversations/{cid}/title".
struct ConversationTitleRequest {
    std::string title;  // trimmed; "Untitled chat" when empty
};
// Reads it: 400 for a title over 255 characters.
ConversationTitleRequest read_conversation_title_request(const Json& body);

// PATCH "/api/conversations/{cid}" and its alias POST "/api/conversations/{cid}/title": sets the
// request's title; 404 "Conversation not found" when `cid` is no conversation of the local user.
// Answers {"id", "title"}.
Json update_conversation_title(std::int64_t cid, const ConversationTitleRequest& body);
Json legacy_update_conversation_title(std::int64_t cid, const ConversationTitleRequest& body);

// DELETE "/api/conversations/{cid}": removes the conversation of the local user with its messages
// and its summary row, in one transaction that first locks the conversation row, so messages
// being added at the same moment are deleted with it or refused; an id that is no conversation
// of the local user deletes nothing. The running turns of the conversation are told as it commits
// (their ConversationWatch is marked); once it has committed, the files of its messages'
// attachments go (`attachments.discard_conversation`; a failure to remove one is logged, and the
// delete stands). The user's vector memory and memory facts stay.
void delete_conversation_endpoint(std::int64_t cid, const AttachmentSaver& attachments);

// The cloud key of the newest settings row (the highest id), or nothing when there is no row or
// its key is null or empty: how the key is read where no user id is at hand. Never creates the
// local user; a database failure throws.
std::optional<std::string> newest_cloud_key();

// GET "/api/auth/stored-token", answered with status 200 in every case, from the newest settings
// row: {"ok": true, "token": key} when its key is non-empty, {"ok": false, "token": null}
// otherwise, {"ok": false, "error": text} when reading fails. Never throws and never creates the
// local user.
Json get_stored_token();

// Registers the seven conversation routes, in this order: GET and POST "/api/conversations",
// GET and POST "/api/conversations/{cid}/messages", PATCH "/api/conversations/{cid}",
// POST "/api/conversations/{cid}/title", DELETE "/api/conversations/{cid}" (answering 204).
// Message bodies carry their attachments inline; the application's JSON body limit bounds them
// (projects::kAttachmentBodyLimitBytes). The other bodies are plain records, capped at
// kJsonBodyLimitBytes. A message's attachments are saved with `save_attachments`.
void register_conversation_routes(Application& app, AttachmentSaver save_attachments);

// Registers GET "/api/auth/stored-token".
void register_auth_routes(Application& app);

}  // namespace irvo::storage
