#include <exception>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

constexpr std::int64_t kResummarizeDistance = 12;
constexpr std::size_t kSummaryTranscriptChars = 6000;
constexpr std::size_t kTitleSourceChars = 500;
constexpr std::size_t kPlaceholderTitleChars = 37;
constexpr std::size_t kTitleChars = 60;
constexpr std::size_t kShortestTitleChars = 3;
constexpr std::size_t kLoggedSummaryChars = 100;

constexpr std::string_view kSummarySystem =
    "Summarize the conversation concisely. Preserve the user's intent, tone, and key decisions. Keep it factual "
    "and useful for continuing the work. Avoid adding new information.";
constexpr std::string_view kTitleSystem =
    "Generate a short 4-6 word title for this conversation based on the summary. Just the title, nothing else. "
    "No quotes.";

bool needs_title(const std::string& title) {
    return title == "New chat" || title.ends_with("...") || cp_length(title) > kPlaceholderTitleChars;
}

// Replaces a placeholder title with one the cloud model makes from the new summary. The title is
// read on `read_on`, the connection that stored the summary, closed before the cloud is asked.
void update_title(DbScope read_on, UserId user_id, const std::string& key, ConversationId conversation_id,
                  const std::string& summary) {
    std::string current;
    {
        DbScope scope = std::move(read_on);
        const pqxx::result rows = scope.exec("SELECT title FROM conversations WHERE id = $1", conversation_id);
        if (!rows.empty() && !rows[0]["title"].is_null()) {
            current = rows[0]["title"].as<std::string>();
        }
    }
    if (!needs_title(current)) {
        return;
    }

    const std::string reply =
        _cloud_llm_text_with_key(user_id, key, kTitleSystem, cp_prefix(summary, kTitleSourceChars), "fast");
    const std::string title = cp_prefix(trim_chars(trim_chars(trim(reply), "\""), "'"), kTitleChars);
    if (cp_length(title) <= kShortestTitleChars) {
        return;
    }

    // Only over the placeholder read above: a title the user set while the model was answering stays.
    storage::DbScope scope = storage::db();
    const pqxx::result updated =
        scope.exec("UPDATE conversations SET title = $1 WHERE id = $2 AND title = $3", title, conversation_id, current);
    scope.commit();
    if (updated.affected_rows() == 0) {
        return;
    }
    log_line("[AUTO TITLE] " + std::to_string(conversation_id.value()) + " -> " + title);
}

}  // namespace

void maybe_update_conversation_summary(ConversationId conversation_id, std::optional<UserId> local_user_id,
                                       const std::optional<std::string>& cloud_key) {
    log_line("[SUMMARY] Called for conversation_id=" + std::to_string(conversation_id.value()));
    const UserId user_id = local_user_id ? *local_user_id : storage::ensure_local_user_id();
    // The messages and the summary row, read on one connection. Only the newest messages the
    // transcript can hold are loaded (a rendering takes at least 3 characters), none beyond its
    // budget.
    storage::RecentMessages recent;
    std::int64_t newest_message_id = 0;
    {
        storage::DbScope scope = storage::db();
        recent = storage::list_recent_messages(
            scope, conversation_id, {.budget = kSummaryTranscriptChars, .max_rows = kSummaryTranscriptChars / 3 + 1});
        log_line("[SUMMARY] Found " + std::to_string(recent.total_rows) + " messages, need " +
                 std::to_string(SUMMARY_MIN_MESSAGES));
        if (recent.total_rows < SUMMARY_MIN_MESSAGES) {
            log_line("[SUMMARY] Skipping - not enough messages");
            return;
        }
        newest_message_id = recent.rows.back().at("id").get<std::int64_t>();

        const pqxx::result rows = scope.exec(
            "SELECT last_message_id FROM conversation_summaries WHERE conversation_id = $1", conversation_id);
        if (!rows.empty()) {
            const std::int64_t distance = newest_message_id - rows[0]["last_message_id"].as<std::int64_t>();
            if (distance < kResummarizeDistance) {
                log_line("[SUMMARY] Only " + std::to_string(distance) + " new messages, need " +
                         std::to_string(kResummarizeDistance) + " to re-summarize");
                return;
            }
        }
        // The transcript goes to the cloud only while its conversation is there.
        if (!storage::is_users_conversation(scope, user_id, conversation_id)) {
            log_line("[SUMMARY] Skipping - the conversation was deleted");
            return;
        }
    }
    const Json& messages = recent.rows;

    const std::string transcript = _conversation_transcript(messages, kSummaryTranscriptChars);
    if (transcript.empty()) {
        // A summary of nothing would replace the stored one; keep that instead.
        log_line("[SUMMARY] Skipping - newest message alone exceeds " + std::to_string(kSummaryTranscriptChars) +
                 " characters, stored summary kept");
        return;
    }

    std::string summary;
    std::string key;
    std::optional<DbScope> stored_on;  // also reads the title
    try {
        log_line("[SUMMARY] Calling cloud for summary...");
        key = cloud_key ? *cloud_key : stored_cloud_key(user_id);
        summary = _cloud_llm_text_with_key(user_id, key, kSummarySystem, transcript, "fast");
        if (summary.empty()) {
            return;
        }
        log_line("[SUMMARY] Generated: " + cp_prefix(summary, kLoggedSummaryChars) + "...");
        stored_on.emplace(storage::db());
        // Stored whole: build_messages_for_model.cpp cuts it to MAX_SUMMARY_CHARS for the model.
        upsert_conversation_summary(*stored_on, conversation_id, summary, MessageId{newest_message_id});
        log_line("[SUMMARY] Saved to DB");
    } catch (const std::exception& failure) {
        log_line("[SUMMARY] Error: " + describe_failure(failure));
        return;
    }

    try {
        update_title(std::move(*stored_on), user_id, key, conversation_id, summary);
    } catch (const std::exception& failure) {
        log_line(std::string("[AUTO TITLE] Error: ") + failure.what());
    }
}

}  // namespace irvo::memory
