#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/http/cors.h"
#include "common/http_client/http_client.h"
#include "common/ids/ids.h"
#include "common/json/json.h"
#include "embrix/launcher/pack_table.h"
#include "tarvel/core/cloud_models.h"
#include "tarvel/core/cloud_paths.h"

namespace irvo::core {

// The back end's module-wide settings: resolved once while the back end loads, read-only after.
struct Settings {
    std::string ACTIVE_PACK_ID;
    launcher::PackRecord ACTIVE_PACK{};
    std::string CLOUD_BASE_URL;
    std::filesystem::path BASE_DIR;
    std::filesystem::path TEMPLATES_DIR;
    std::filesystem::path IRVO_DATA_DIR;
    std::filesystem::path GENERATED_DOCS_DIR;
    std::filesystem::path IRVO_USER_DATA;
    std::filesystem::path PROJECTS_ROOT;
    std::filesystem::path UPLOADS_DIR;
    std::filesystem::path PICTURES_DIR;
    std::filesystem::path FRONTEND_DIR;  // BASE_DIR / "dist"; may not exist
    // The pack id asked for (IRVO_LOCAL_PACK or the pack choice file) when it named no pack and
    // the general pack runs in its place.
    std::optional<std::string> rejected_pack_id;
    // The text-layer function of the PDF text extractor (services::pdf_text_layer) when the
    // extractor is installed; empty otherwise, and PDFs are then read as plain text.
    std::function<std::string(const std::filesystem::path&)> pdf_extract_text;
};

// Resolves the pack, the cloud base URL and the folders from the environment, the pack choice
// file and `base_dir` (the folder holding the back-end library), creating the generated-documents,
// projects, uploads and pictures folders and printing the start-up lines. A folder that cannot be
// created throws.
Settings resolve_settings(const std::filesystem::path& base_dir);

// The pack asked for: IRVO_LOCAL_PACK when set and not empty, else `saved` (the pack choice
// file's value) when not empty, else "general"; trimmed and lower-cased. It may name no pack.
std::string requested_pack_id(const std::optional<std::string>& saved);

// The running pack: the requested pack (above). An unknown id prints a warning and gives "general".
std::string resolve_pack_id(const std::optional<std::string>& saved);

// The known pack ids in table order, joined with ", ": "general, code, legal, ...".
std::string known_pack_ids_text();

// Prints the line that names how to store the cloud key, for a request that found none.
void tell_missing_cloud_key();

// Makes `resolved` the settings that settings() returns from now on, and tells the services where
// projects live (services::install_project_folders). References handed out earlier stay valid
// (they keep showing the settings they were taken from).
void install_settings(Settings resolved);

// The installed settings. Throws std::logic_error before the back end has loaded.
const Settings& settings();

// The folder holding the back-end library (the test program's folder when linked statically).
std::filesystem::path library_folder();

// The same folder as the loader names it: absolute, "." and ".." removed, symbolic links kept.
std::filesystem::path library_folder_as_named();

// A UTF-8 text file with its line ends (CR LF, CR) read as LF. Throws std::system_error when
// the file cannot be read and Utf8Error when it is not UTF-8.
std::string read_utf8_text(const std::filesystem::path& path);

// Path of the pack choice file for this platform. Touches no file.
std::string get_pack_config_path();

// The saved pack id, or nothing (no file, no key, or a file that cannot be read: that prints why).
std::optional<std::string> read_pack_from_config();

// Saves `pack_id` as the pack choice, replacing the file whole (a failed save leaves the earlier
// choice as it was). Never throws: answers whether it was saved; a failure is printed.
bool write_pack_to_config(const std::string& pack_id);

// =============================================================================================
// Cloud calls
//
// Every request to the cloud service goes through cloud_request (or cloud_call, which names a
// path): CLOUD_BASE_URL, read anew for each call, followed by the path; one request with its own
// time-out (no retry). Its answer is read through CloudAnswer.
//
// A request made for a chat turn is made on a thread that holds the turn's TurnCloudScope: once
// this server has deleted the turn's conversation, cloud_request sends nothing more for it,
// whoever asks (see TurnCloudScope). Its callers need no look of their own.

// A conversation as a turn's cloud requests see it: whether this server has deleted it since the
// turn began. The storage area's watch of a running turn (storage::ConversationWatch) is one, and
// marks it when a delete of its conversation commits; reading the mark costs no database session.
class ConversationMark {
public:
    ConversationMark(UserId user_id, ConversationId conversation_id) noexcept
        : user_id_(user_id), conversation_id_(conversation_id) {}
    ConversationMark(const ConversationMark&) = delete;
    ConversationMark& operator=(const ConversationMark&) = delete;

    UserId user_id() const noexcept { return user_id_; }
    ConversationId conversation_id() const noexcept { return conversation_id_; }
    // Whether this server has deleted the conversation since the mark was made.
    bool deleted() const noexcept { return deleted_.load(); }

protected:
    ~ConversationMark() = default;
    void set_deleted(bool deleted) noexcept { deleted_.store(deleted); }

private:
    const UserId user_id_;
    const ConversationId conversation_id_;
    std::atomic<bool> deleted_{false};
};

// What a cloud request made for a deleted conversation throws instead of an answer: sent before
// the delete, it was abandoned (what was left of its body never left) or its answer is not given.
class ConversationDeleted : public std::runtime_error {
public:
    explicit ConversationDeleted(ConversationId conversation_id);
    ConversationId conversation_id() const noexcept { return conversation_id_; }

private:
    ConversationId conversation_id_;
};

// For as long as it lives, the cloud requests made on this thread are made for `conversation`'s
// turn (scopes nest: the one made last holds until it ends). cloud_request looks at the mark
// before it sends, while the request is under way (the request is abandoned, reset, so that no
// more of its body reaches the cloud) and once it is answered (the answer is not handed on), and
// throws ConversationDeleted where it finds the conversation deleted. A turn installs one on each
// thread that does its work: where it prepares, where it runs, and in the recall it starts.
class TurnCloudScope {
public:
    explicit TurnCloudScope(std::shared_ptr<const ConversationMark> conversation);
    ~TurnCloudScope();
    TurnCloudScope(const TurnCloudScope&) = delete;
    TurnCloudScope& operator=(const TurnCloudScope&) = delete;

    // The conversation of this thread's innermost scope; null outside every scope.
    static std::shared_ptr<const ConversationMark> current();

private:
    std::shared_ptr<const ConversationMark> previous_;
};

// Largest answer body a cloud call reads unless it names its own; a larger one fails the call.
inline constexpr std::size_t kMaxCloudAnswerBytes = 32 * 1024 * 1024;

// How one cloud request is made.
struct CloudCallOptions {
    explicit CloudCallOptions(std::chrono::seconds timeout, std::string key = {})
        : timeout(timeout), key(std::move(key)) {}

    // Bounds the connect, each wait for data and the whole exchange (an answer that drips
    // slowly cannot stretch it).
    std::chrono::seconds timeout;
    // Bounds the connect instead of `timeout` when set.
    std::optional<std::chrono::seconds> connect_timeout;
    // Sent as "Authorization: Bearer <key>" when not empty; never logged.
    std::string key;
    // Further request headers ("Accept", ...).
    HttpHeaders headers;
    // Largest answer body read (HttpClientError of kind TooLarge beyond it).
    std::size_t max_answer_bytes = kMaxCloudAnswerBytes;
    // Asked several times a second, on another thread, while the request is under way; true
    // abandons it at once (HttpClientError of kind Cancelled). Empty: the request runs its course
    // (but for the turn's conversation, see TurnCloudScope).
    std::function<bool()> cancelled;
    // When set, the body of an answer with status 200 is handed to it piece by piece as it
    // arrives (a download into a file) instead of being kept in the answer; max_answer_bytes
    // counts these pieces too.
    std::function<void(std::string_view piece)> body_sink;
};

// CLOUD_BASE_URL followed by `path` (which may carry a query).
std::string cloud_url(std::string_view path);

// A cloud answer as its readers take it: its status, its body as text and as JSON, the reason a
// failed answer gives, and the `reply` of a chat answer. The body is parsed once.
class CloudAnswer {
public:
    explicit CloudAnswer(HttpResponse response);

    int status() const { return response_.status; }
    // A status from 200 to 299.
    bool success() const { return response_.status / 100 == 2; }
    // The body as text, invalid UTF-8 replaced.
    std::string text() const;
    // The body as JSON; nothing when it is no JSON.
    const std::optional<Json>& parsed() const { return json_; }
    // The body as JSON; throws the JSON reader's JsonParseError when it is no JSON.
    const Json& json() const;
    // The body as a chat answer is taken: an empty JSON value (null, false, 0, "", [], {}) counts
    // as an empty object, and a body that is no JSON as an object whose `detail` is the body text.
    Json data() const;
    // The `reply` of the body when the body is a JSON object that has one, whatever its value;
    // nullptr otherwise.
    const Json* reply() const;
    // Why the answer is no answer: the `detail` of its JSON object, else its `error` (the first one
    // present and not empty, as text), else the body text; as answer_excerpt shows it, so that an
    // error page never reaches the user whole.
    std::string failure_detail() const;

private:
    HttpResponse response_;
    std::optional<Json> json_;
    std::exception_ptr parse_failure_;
};

// One request to `url` (a cloud_url). `json_text`, when given, is the body, sent with
// "Content-Type: application/json"; otherwise nothing is sent and no content type either.
// Answers of every status are returned, read as a CloudAnswer; a failure to get one throws
// HttpClientError, a request for a deleted conversation ConversationDeleted (TurnCloudScope).
CloudAnswer cloud_request(std::string_view method, const std::string& url, const std::optional<std::string>& json_text,
                          const CloudCallOptions& options);

// cloud_request with a JSON body written as it goes out (a chat body that holds large images).
CloudAnswer cloud_request(std::string_view method, const std::string& url, const HttpRequestBody& json_body,
                          const CloudCallOptions& options);

// `method` to cloud_url(path), with `body`, when given, written as cloud request bodies are
// (dumps_ascii).
CloudAnswer cloud_call(std::string_view method, std::string_view path, const std::optional<Json>& body,
                       const CloudCallOptions& options);

// =============================================================================================
// Serving settings

// The allowed origins: the comma-separated IRVO_CORS_ORIGINS when set, else the server's own
// origins http://127.0.0.1:<port> and http://localhost:<port> (port IRVO_PORT, default 8001).
CorsPolicy cors_policy_from_environment();

// =============================================================================================
// Pack routes

// GET /api/pack/meta: {"id", "display_name", "supports_projects"} of the requested pack, the
// running pack when none is asked for, "general" for an unknown id.
Json pack_meta(const std::optional<std::string>& pack_id);

// POST /api/pack/switch: saves the body's `pack_id` (trimmed, lower-cased) as the pack of the
// next start. Throws HttpError 400 "Invalid pack: <id>" for an unknown id,
// RequestValidationError when `pack_id` is set but not text, and HttpError 500 "Could not save
// the pack choice" when it cannot be saved.
Json switch_pack(const Json& body);

// =============================================================================================
// Persona, capabilities and skills (read from disk on every call)

// The pack's persona.md under <back-end folder>/packs/<pack_id>/, trimmed; empty when it cannot
// be read. Prints the path tried and, on failure, why.
std::string load_pack_persona_text(const std::string& pack_id);

// ~/Documents/Irvo/skills.
std::filesystem::path skills_dir();

struct UserSkills {
    std::string text;                           // "## SKILL: <name>\n<body>" entries joined with "\n\n---\n"
    std::optional<std::string> model_override;  // the last "model:" front-matter line read
};

// The user's skill files of `category` (a folder directly inside the skills folder; the skills
// folder itself when blank). A category that is not a plain folder name loads nothing. A folder
// that cannot be created or listed throws.
UserSkills load_user_skills(const std::string& category = "");

// GET /api/skills/categories: {"ok": true, "categories": [{"id", "name", "count"}]}.
Json get_skills_categories();

}  // namespace irvo::core
