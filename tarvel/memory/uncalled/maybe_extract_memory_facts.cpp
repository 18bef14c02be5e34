#include "tarvel/memory/uncalled/uncalled.h"

#include <exception>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "tarvel/storage/storage.h"
#include "common/db/db_scope.h"
#include "common/failure/failure.h"
#include "common/log.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

constexpr std::size_t kFactTranscriptChars = 4000;

constexpr std::string_view kFactsSystem =
    "From the conversation below, extract up to 5 durable long-term facts that would be useful to remember. "
    "Facts should be stable over time (preferences, recurring requirements, system decisions, constraints). "
    "Respond ONLY with a JSON array of strings, no extra text.";

// The reply without white space at its ends and, when it opens with a code fence, without any
// of its fence lines.
std::string without_code_fences(const std::string& reply) {
    const std::string text = trim(reply);
    if (!text.starts_with("```")) {
        return text;
    }
    std::string kept;
    bool first = true;
    for (const std::string_view line : split_on(text, "\n")) {
        if (!trim(line).starts_with("```")) {
            kept += (first ? "" : "\n");
            kept += line;
            first = false;
        }
    }
    return kept;
}

// The facts of a reply that is not JSON: its non-empty lines, a leading run of hyphens removed.
std::vector<std::string> facts_from_lines(const std::string& text) {
    std::vector<std::string> facts;
    for (const std::string& raw : splitlines(text)) {
        std::string line = trim(raw);
        if (line.starts_with("-")) {
            line = trim(ltrim_chars(line, "-"));
        }
        if (!line.empty()) {
            facts.push_back(std::move(line));
        }
    }
    return facts;
}

std::vector<std::string> facts_from_reply(const std::string& reply) {
    const std::string text = without_code_fences(reply);
    const std::optional<Json> value = try_parse_json(text);
    if (!value) {
        return facts_from_lines(text);
    }
    std::vector<std::string> facts;
    if (value->is_array()) {
        for (const Json& element : *value) {
            facts.push_back(py_str(element));
        }
    }
    return facts;
}

}  // namespace

void maybe_extract_memory_facts(UserId user_id, ConversationId conversation_id) {
    log_line("[FACTS] Called for user_id=" + std::to_string(user_id.value()) +
             ", conversation_id=" + std::to_string(conversation_id.value()));
    // Only the newest messages the transcript can hold are loaded (a rendering takes at least 3
    // characters), none beyond its budget, on a connection closed before the cloud is asked.
    const Json messages = [&] {
        storage::DbScope scope = storage::db();
        return storage::list_recent_messages(scope, conversation_id,
                                             {.budget = kFactTranscriptChars, .max_rows = kFactTranscriptChars / 3 + 1})
            .rows;
    }();
    if (messages.empty()) {
        log_line("[FACTS] No messages found");
        return;
    }
    const std::string transcript = _conversation_transcript(messages, kFactTranscriptChars);

    try {
        log_line("[FACTS] Calling cloud for fact extraction...");
        const std::string reply = _cloud_llm_text(user_id, kFactsSystem, transcript, "fast");
        const std::vector<std::string> facts = facts_from_reply(reply);
        if (facts.empty()) {
            log_line("[FACTS] No facts extracted");
            return;
        }
        Json listed = Json::array();
        for (const std::string& fact : facts) {
            listed.push_back(fact);
        }
        log_line("[FACTS] Extracted " + std::to_string(facts.size()) + " facts: " + log_preview(py_repr(listed), 200));
        insert_memory_facts(user_id, facts);
        log_line("[FACTS] Saved to DB");
    } catch (const std::exception& failure) {
        log_line("[FACTS] Error: " + describe_failure(failure));
    }
}

}  // namespace irvo::memory
