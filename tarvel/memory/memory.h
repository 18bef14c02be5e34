#pragma once

// Conversation memory: the cl100k_base tokenizer; the plain cloud calls for one-shot model text
// and embeddings; vector memory (chunking, storage and recall of chat messages); the recall and
// fact gates; the message list of a model turn; rolling conversation summaries with automatic
// titles; and the user's memory facts.
//
// Texts are UTF-8. Text from a caller that is not valid UTF-8 is first repaired, every maximal
// invalid subpart becoming U+FFFD (as Python's bytes.decode("utf-8", errors="replace")), so no
// function here fails or crashes on such input. Lengths, budgets and cuts count Unicode code
// points. Phrase tests are plain substring tests on the trimmed, lower-cased text (no word
// boundaries). Every function may be called from any number of threads at once; each storage
// step opens and closes its own database connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/storage/storage.h"
#include "common/db/db_scope_fwd.h"
#include "common/http_client/http_client.h"
#include "common/ids/ids.h"
#include "common/json/json.h"

namespace irvo::memory {

// =============================================================================================
// The "cl100k_base" byte-pair tokenizer: the token ids of the OpenAI vocabulary, exactly as the
// npm package js-tiktoken gives them for the same text.
//
// Special-token markers such as "<|endoftext|>" are ordinary text here: they are encoded
// character by character like any other text, and no special-token id is ever produced.
//
// The rank table is loaded on first use, once per process, from the file named by the
// environment variable IRVO_TOKENIZER_DATA when it is set, otherwise from
// "data/cl100k_base.tiktoken" in the folder holding the back-end library (the program's folder
// when the back end is linked in statically). The set-up step scripts/tokenizer-data.sh writes
// that file. A missing or malformed file makes the call throw std::runtime_error; a later call
// tries to load it again.
//
// Splitting follows js-tiktoken's JavaScript pattern. White space is JavaScript's "\s": tab,
// line feed, vertical tab, form feed, carriage return, the space separators (U+0020, U+00A0,
// U+1680, U+2000..U+200A, U+202F, U+205F, U+3000), U+2028, U+2029 and U+FEFF; U+0085 and U+180E
// are not white space. Letters and numbers are the Unicode categories L and N as the PCRE2
// library knows them (Unicode 14 for PCRE2 10.42), so a character that Unicode assigned later
// may split differently from a node built on a newer Unicode.

// The token ids of `text`, in order. "" gives no tokens.
std::vector<std::uint32_t> encode(std::string_view text);

// The text of tokens[begin, end): their bytes joined and decoded as UTF-8 with replacement, so a
// window whose edge cuts a character's bytes gives U+FFFD in place of the partial character.
// Throws std::out_of_range when begin > end or end > tokens.size(), and std::invalid_argument
// for an id that is not a token of the vocabulary.
std::string decode(std::span<const std::uint32_t> tokens, std::size_t begin, std::size_t end);

// The first `max_tokens` token ids of `text` (all of them when it has fewer), the text tokenised
// only as far as they reach. A single piece of split text (a run of letters, say) far longer than
// those tokens can span is merged only as far as they reach, with a margin.
std::vector<std::uint32_t> encode(std::string_view text, std::size_t max_tokens);

// =============================================================================================
// Cloud model calls
//
// Every call reads the user's key, CLOUD_BASE_URL and ACTIVE_PACK_ID anew, makes one request
// through the cloud client (core::cloud_request) with its own time-out (no retry) and keeps
// nothing of the answer.

// An embedding vector: 1536 numbers from the cloud service; empty stands for "no vector".
using Embedding = std::vector<double>;

// Width of the stored `embedding` columns (VECTOR(1536)).
inline constexpr std::size_t kEmbeddingDimensions = 1536;

// One system and one user message to "/api/local/chat" (320 s time-out, bearer key of the user,
// pack_id = ACTIVE_PACK_ID); an absent text is passed as "". Returns the answer's `reply`
// trimmed and without a leading final-answer marker; "" when the answer has no reply. Throws:
//   - std::runtime_error before any request when the user has no settings row or no key;
//   - std::runtime_error "Cloud LLM error (<status>): <detail>" for a status outside 200..299;
//   - HttpClientError when the request fails (no connection, time-out, ...);
//   - JsonParseError when a success answer is not JSON, std::runtime_error when it is JSON but
//     neither an empty value nor an object, or when its reply is not text.
// Prints nothing.
std::string _cloud_llm_text(UserId user_id, std::string_view system, std::string_view user_text,
                            std::string_view mode = "full");
// The same with the user's key as the caller read it (a turn has): the database is not asked.
// Throws std::runtime_error before any request when the key is empty.
std::string _cloud_llm_text_with_key(UserId user_id, const std::string& key, std::string_view system,
                                     std::string_view user_text, std::string_view mode = "full");

// Removes leading byte-order marks and every leading "FINAL ANSWER" / "FINAL_ANSWER" marker
// (any letter case, optional markdown wrapper and separator), one after another. Nothing
// else is trimmed.
std::string strip_final_answer_prefix(std::string_view text);

// Posts {"texts": texts} to "/api/local/embeddings" (20 s time-out, no authorisation) and
// returns the answer's vectors, in the order of `texts`, as received: neither their number nor
// their length is checked. Never throws for a cloud problem: a failed request, a status other
// than 200, an answer that is not JSON, whose `ok` is not true, or whose `vectors` is not a list
// of lists of numbers prints one line beginning "ERROR" and gives the empty list; an empty or
// missing `vectors` gives the empty list without a line. `cancelled`, when given, is asked
// several times a second while the request is under way: true abandons it at once and gives the
// empty list without a line.
std::vector<Embedding> call_cloud_embeddings(const std::vector<std::string>& texts,
                                             const std::function<bool()>& cancelled = {});

// The most one embeddings request of embed_in_batches carries: texts, and bytes of text (a single
// longer text still goes, alone).
struct EmbeddingBatchLimits {
    std::size_t texts;  // at least one
    std::size_t bytes = std::numeric_limits<std::size_t>::max();
};

// Receives one batch: the positions of its texts in the list given to embed_in_batches, and either
// one vector per position, in order and as received, or nothing when the batch got no answer that
// holds exactly that many vectors.
using EmbeddingBatchHandler =
    std::function<void(const std::vector<std::size_t>& positions, std::vector<Embedding>& vectors)>;

// Asks the cloud for the vectors of `texts`: each text as embedding_input_text makes it, blank
// ones never sent, in requests of at most `limits` made one after the other (call_cloud_embeddings);
// `on_batch` gets each batch as soon as its answer is in, before the next request. An answer with
// another number of vectors than texts prints "ERROR cloud embeddings: <n> vectors for <m> texts"
// (a failed request printed its own line). `cancelled`, when given, is asked before each request,
// while it is under way and after it: true stops at once (the batch in hand is not handed on) and
// gives false. True when every batch was asked.
bool embed_in_batches(const std::vector<std::string>& texts, const EmbeddingBatchLimits& limits,
                      const EmbeddingBatchHandler& on_batch, const std::function<bool()>& cancelled = {});

// A text as it is sent for its embedding: NUL and the control characters U+0001..U+0008,
// U+000B, U+000C, U+000E..U+001F, U+007F removed, then trimmed ("" means nothing to send); more
// than 8000 characters become the first 5200, "\n\n[...TRUNCATED FOR EMBEDDING...]\n\n" and the
// last 2800.
std::string embedding_input_text(std::string_view text);

// The vector of one text, or the empty list when none could be made. The text is cleaned first
// (NUL and the control characters U+0001..U+0008, U+000B, U+000C, U+000E..U+001F, U+007F
// removed, then trimmed; empty makes no request), and a text of more than 8000 characters is
// sent as its first 5200, "\n\n[...TRUNCATED FOR EMBEDDING...]\n\n" and its last 2800.
Embedding get_embedding_for_text(std::string_view text);

// What one turn's recall searches of a query share: its embedding, asked of the cloud once for
// all of them (the first search of a text asks, get_embedding_for_text; the next ones of the same
// text take the vector it got; nothing is kept when no vector came: the next search asks again),
// and the database connection they read their nearest rows on, opened by the first search that
// reads and closed with this object. No connection is held while the cloud is asked, nor after a
// search that failed on it. One thread's.
class SharedQueryEmbedding {
public:
    SharedQueryEmbedding();
    SharedQueryEmbedding(const SharedQueryEmbedding&) = delete;
    SharedQueryEmbedding& operator=(const SharedQueryEmbedding&) = delete;
    ~SharedQueryEmbedding();

    Embedding get(std::string_view text);

    // The searches' connection, opened on first use.
    DbScope& connection();
    // Closes the connection (the next search opens another).
    void close_connection() noexcept;

private:
    std::string text_;
    Embedding vector_;                     // empty: none kept
    std::unique_ptr<DbScope> connection_;  // null: none open
};

// True when every value of the embedding is a finite number that a single-precision column holds.
bool fits_single_precision(const Embedding& vector);

// An embedding as the text of the `vector` type ("[0.5,-1,3.25e-07]"), each value in the shortest
// form that reads back as the same single-precision number the column stores. Nothing when the
// values do not fit single precision (fits_single_precision).
std::optional<std::string> float_vector_text(const Embedding& vector);

// =============================================================================================
// Vector memory store
//
// Table `vector_memory` (created by the storage area's init_db): one row per chunk of a stored
// chat message, with the chunk's embedding.

inline constexpr int CHUNK_TOKEN_SIZE = 256;       // tokens per chunk
inline constexpr int CHUNK_OVERLAP = 32;           // tokens that neighbouring chunks share
inline constexpr int MIN_VECTOR_USER_CHARS = 100;  // shortest trimmed user message that is stored
inline constexpr int MIN_VECTOR_CHARS = 200;       // shortest trimmed message of any other role

// Most chunks of one message that get vector memory: a longer message gets it for its first
// chunks only (and a log line naming this limit).
inline constexpr std::size_t kMaxVectorChunksPerMessage = 128;
// Most texts one embeddings request of the vector memory carries.
inline constexpr std::size_t kEmbeddingBatchTexts = 32;

// Stores the vector memory of one message: nothing for a trimmed text shorter than
// MIN_VECTOR_USER_CHARS (role "user") or MIN_VECTOR_CHARS (any other role); otherwise one row
// per chunk that got a vector, each committed by itself, for at most the first
// kMaxVectorChunksPerMessage chunks (the text is tokenised only as far as they reach). The
// vectors are asked for in batches of up to kEmbeddingBatchTexts chunks that have text (each chunk's text as
// get_embedding_for_text sends it); a batch whose answer fails or holds another number of vectors
// stores none of its chunks (one "ERROR" line). A chunk the database refuses (a vector of the
// wrong width, or text holding NUL) prints "!! DB INSERT ERROR: <message>", is rolled back and
// the next chunk goes on. A database connection is held only while a batch is stored. The rows
// are the watched conversation's (`conversation`: its user and id), written only while it is
// there: its watch is looked at before each request and while one is under way (a request of a
// conversation this server has deleted is abandoned), each row is stored in the same statement
// that finds the conversation, and once it is gone no more is asked or stored ("[VEC]
// conversation <id> was deleted: no vector memory stored for message <id>"). A failure to open
// the database or of the tokenizer reaches the caller; rows committed before stay.
void insert_vector_memory_for_message(const storage::ConversationWatch& conversation, MessageId message_id,
                                      std::string_view content, const std::string& role = "assistant",
                                      std::optional<std::int64_t> firm_id = std::nullopt,
                                      const std::string& visibility = "private");

// =============================================================================================
// Vector memory recall
//
// Recall lines: "(vector match ~<score, two decimals>) <chunk text>" and
// "(keyword match) <chunk text as stored>".

// Case-insensitive substring search (LIKE, its wildcards included) over the user's chunk texts,
// of one conversation unless `conversation_id` is null or 0; newest first, at most `top_k`
// keyword-match lines. Database failures reach the caller.
inline constexpr int kKeywordRecallLines = 10;
std::vector<std::string> keyword_search_vector_memory(std::string_view query, UserId user_id,
                                                      std::optional<ConversationId> conversation_id = std::nullopt,
                                                      int top_k = kKeywordRecallLines);

// The user's chunks nearest to the query's embedding, over all conversations: at most `top_k`
// vector-match lines of chunks with a positive score that share a query token, texts cut to 600
// characters. Without a query embedding (or with one whose width is not kEmbeddingDimensions,
// which is logged), the keyword search over all the user's chunks instead. `max_rows` changes
// nothing. A failure of the embedding or of the keyword fallback gives an empty list; a failure
// of the vector query reaches the caller.
// `shared`, when given, asks for the query embedding and reads the nearest rows on its connection
// (see SharedQueryEmbedding).
inline constexpr int kSnippetRecallLines = 4;
inline constexpr int kSnippetRecallRows = 500;
std::vector<std::string> search_vector_memory_snippets(UserId user_id, std::string_view query,
                                                       int top_k = kSnippetRecallLines,
                                                       int max_rows = kSnippetRecallRows,
                                                       SharedQueryEmbedding* shared = nullptr);

// The conversation's chunks nearest to the query's embedding that share a query token, then
// its keyword hits that do, without repeats; at most `max_rows` lines (`top_k` when null).
// Without a usable query embedding: the conversation's keyword search alone (at most
// kKeywordRecallLines lines).
// Failures reach the caller. `shared` as for search_vector_memory_snippets.
inline constexpr int kConversationRecallLines = 6;
std::vector<std::string> search_vector_memory_for_conversation(std::string_view query, UserId user_id,
                                                               std::optional<ConversationId> conversation_id,
                                                               int top_k = kConversationRecallLines,
                                                               std::optional<int> max_rows = std::nullopt,
                                                               SharedQueryEmbedding* shared = nullptr);

// =============================================================================================
// Recall and fact gates

// Whether a chat message draws on vector recall: not for an acknowledgement; yes for a recall
// phrase ("remember", "what did we", ...), a "?", or 20 characters and more.
bool _should_use_vector_recall(std::string_view user_text);

// =============================================================================================
// Model message list

// Budgets of the message list, in characters.
inline constexpr std::size_t MAX_HISTORY_CHARS = 18000;
inline constexpr std::size_t MAX_HISTORY_CHARS_WITH_FILES = 9000;
inline constexpr std::size_t MAX_HISTORY_TURNS = 16;
inline constexpr std::size_t MAX_SUMMARY_CHARS = 1800;
inline constexpr int MAX_FACT_ITEMS = 8;
inline constexpr int MAX_FACT_TOTAL_CHARS = 1600;
inline constexpr int MAX_FACT_ITEM_CHARS = 200;
inline constexpr int MAX_VEC_ITEMS = 6;
inline constexpr int MAX_VEC_TOTAL_CHARS = 1600;
inline constexpr int MAX_VEC_ITEM_CHARS = 260;

// The per-turn material of a message list. Empty texts and lists count as absent.
struct ModelContext {
    std::string conversation_summary = {};          // the stored rolling summary
    std::vector<std::string> long_term_facts = {};  // the user's facts, most recent first
    std::vector<std::string> vector_snippets = {};  // recall lines, in the caller's order
    bool context_has_files = false;                 // selects the smaller history budget
    std::string project_context = {};               // a ready-made project context text
};

// The message list of one model turn: a JSON list of {"role", "content"} objects (role
// "system", "user" or "assistant", text content). First the fixed file-coverage system
// message; then the newest of `history_rows` (stored message rows, oldest first, reading
// "role" and "content") that fit MAX_HISTORY_CHARS (MAX_HISTORY_CHARS_WITH_FILES with files)
// and at most MAX_HISTORY_TURNS of them, oldest first (a row's "content_chars", where given, is
// the length of its content, which may be cut); last the trimmed new user message, behind a context
// block of "[Conversation Summary]", "[Project Context]", "[User Facts]" (only when
// _should_inject_facts(new_user_message)) and "[Related Context]" parts between "---" lines.
// Throws std::invalid_argument when `history_rows` is not a list of objects, or a row's role
// or content is a value other than text or an empty value.
Json build_messages_for_model(const Json& history_rows, std::string_view new_user_message,
                              const ModelContext& context = {});

// =============================================================================================
// Conversation summaries and titles
//
// Table `conversation_summaries`: at most one row per conversation.

// Fewest messages a conversation has before it is summarised.
inline constexpr int SUMMARY_MIN_MESSAGES = 6;

// The stored summary of the conversation; nullopt when there is none or it is empty.
// Database failures reach the caller.
std::optional<std::string> get_conversation_summary(ConversationId conversation_id);
// The same on the caller's connection.
std::optional<std::string> get_conversation_summary(DbScope& scope, ConversationId conversation_id);

// Stores the conversation's summary in place of the former one on the caller's connection, and
// commits; nothing while no conversation `conversation_id` exists (the same statement looks).
// Throws std::invalid_argument for a summary holding NUL, which the database cannot store;
// database failures reach the caller.
void upsert_conversation_summary(DbScope& scope, ConversationId conversation_id, const std::string& summary,
                                 MessageId last_message_id);

// After an answer: when the conversation has SUMMARY_MIN_MESSAGES messages and its summary is
// missing or 12 message ids old, asks the cloud model for a new summary of the newest 6000
// characters of transcript and stores it; then replaces a placeholder title ("New chat", one
// ending in "...", or one longer than 37 characters) with a generated one, unless the title was
// changed while the model was asked (the change then stays). Prints "[SUMMARY]"
// and "[AUTO TITLE]" lines. A transcript that comes out empty ends the update with the stored
// summary kept. Failures to find the user or to read the messages or the summary row reach the
// caller; from the cloud request on, failures are printed and the operation returns. A
// conversation no longer `local_user_id`'s (looked at with the messages) is not summarised:
// "[SUMMARY] Skipping - the conversation was deleted".
// The summary is stored as the model wrote it: its length limit, MAX_SUMMARY_CHARS, is applied
// where the message list is built (build_messages_for_model.cpp).
// `local_user_id` is the local user's id and `cloud_key` the user's cloud key when the caller has
// read them already (a turn has); else they are read here. The messages and the summary row are
// read on one connection, the new summary is stored and the title read on another.
void maybe_update_conversation_summary(ConversationId conversation_id,
                                       std::optional<UserId> local_user_id = std::nullopt,
                                       const std::optional<std::string>& cloud_key = std::nullopt);

// =============================================================================================
// Memory facts
//
// Table `memory_facts`: short texts about the local user, kept across conversations.

// Stores each fact, trimmed, with `tags` (blank facts left out), in one transaction; nothing
// when no fact is left. A fact holding NUL (which the database cannot store) throws
// std::invalid_argument; that and database failures reach the caller and store none of the facts.
void insert_memory_facts(UserId user_id, const std::vector<std::string>& facts,
                         const std::optional<std::string>& tags = std::nullopt);

// The user's newest `limit` facts, newest first (the later of facts stored together first),
// trimmed, blank ones left out, read on the caller's connection. Database failures reach the
// caller.
inline constexpr int kRecentFactsRead = 6;
std::vector<std::string> get_recent_memory_facts(DbScope& scope, UserId user_id, int limit = kRecentFactsRead);

}  // namespace irvo::memory
