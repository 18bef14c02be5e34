#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "tarvel/core/core.h"
#include "tarvel/wsmemory/wsmemory.h"
#include "tarvel/wsmemory/wsmemory_internal.h"
#include "common/db/db_scope.h"
#include "common/log.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/english_dates.h"
#include "common/text/iso_time.h"
#include "common/text/split_join.h"
#include "common/text/white_space.h"

namespace irvo::wsmemory {
namespace {

constexpr std::size_t kTranscriptMessages = 6;
constexpr std::size_t kMessageChars = 500;
constexpr std::size_t kEntryChars = 100;
constexpr std::size_t kHistoryChars = 800;
// A history entry needs at least this many recent messages.
constexpr std::size_t kFewestMessages = 2;

// A message content as transcript text: text as it is; a list of parts as the text of its text
// parts, an image part as "[image]", one part a line.
std::string content_text(const Json& message) {
    if (json_is_empty(message, "content")) return "";
    const Json& content = message.at("content");
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) throw std::runtime_error("a message content is neither text nor a list of parts");
    std::string text;
    for (const Json& part : content) {
        if (!text.empty()) text += '\n';
        if (part.is_object() && part.contains("text") && part.at("text").is_string()) {
            text += part.at("text").get<std::string>();
        } else if (part.is_object() && json_value_or(part, "type", "") == "image_url") {
            text += "[image]";
        }
    }
    return text;
}

std::string transcript(const Json& messages) {
    std::string text;
    const std::size_t first = messages.size() > kTranscriptMessages ? messages.size() - kTranscriptMessages : 0;
    for (std::size_t i = first; i < messages.size(); ++i) {
        const Json& message = messages.at(i);
        if (!message.is_object()) throw std::runtime_error("a message is not an object");
        std::string role = "user";
        if (message.contains("role")) {
            if (!message.at("role").is_string()) throw std::runtime_error("a message role is not text");
            role = message.at("role").get<std::string>();
        }
        text += to_upper(role) + ": " + cp_prefix(content_text(message), kMessageChars) + "\n";
    }
    return text;
}

// The history with `line` appended, its oldest lines dropped while it is longer than
// kHistoryChars and more than one line remains.
std::string appended_history(const std::string& old_history, const std::string& line) {
    const std::string history = old_history.empty() ? line : old_history + "\n" + line;
    if (cp_length(history) <= kHistoryChars) return history;
    const std::vector<std::string_view> lines = split_on(history, "\n");
    // Length of the lines from `first` on, joined by line feeds.
    std::size_t first = 0;
    std::size_t length = cp_length(history);
    while (length > kHistoryChars && lines.size() - first > 1) {
        length -= cp_length(lines[first]) + 1;
        ++first;
    }
    // The lines kept, joined as they stand in the history: its tail from the first of them.
    return history.substr(static_cast<std::size_t>(lines[first].data() - history.data()));
}

// Appends `line` to the history as stored now, under a row lock so that lines appended by other
// turns at the same moment stay.
void store_history_line(std::int64_t workspace_id, const std::string& line) {
    storage::DbScope scope = storage::db();
    const Json document = document_object(lock_memory_document(scope, workspace_id));
    const std::string history = appended_history(document_text(document, "workspace_history"), line);
    store_memory_keys(scope, workspace_id,
                      Json{{"workspace_history", history}, {"workspace_history_updated", iso_local_now()}});
    scope.commit();
}

}  // namespace

Json update_workspace_history(std::int64_t workspace_id, const Json& recent_messages,
                              const std::optional<std::string>& local_api_key) {
    if (!recent_messages.is_array() || recent_messages.size() < kFewestMessages) return failure("Not enough messages");
    try {
        const std::string conversation = transcript(recent_messages);
        // The stored history must be text before anything is asked of the cloud.
        document_text(document_object(read_memory_document(workspace_id)), "workspace_history");

        const std::string prompt =
            "Based on this conversation, write ONE short line (max 80 chars) describing what was accomplished.\n"
            "Focus on: features built, bugs fixed, files created, decisions made.\n"
            "Be specific. Example: \"Built user auth with JWT tokens\" or \"Fixed CORS bug in API\"\n"
            "\n"
            "CONVERSATION:\n" +
            conversation +
            "\n"
            "\n"
            "Write ONLY the one-line summary, nothing else:";

        const HaikuAnswer answer = ask_haiku(prompt, std::string(core::kHaikuModel), local_api_key);
        if (answer.status != 200) return failure("Haiku call failed: " + std::to_string(answer.status));
        const std::string entry = cp_prefix(trim_chars(trim(answer.reply), "\"'"), kEntryChars);
        if (entry.empty()) return failure("Haiku call failed: 200");

        const std::string line =
            "[" + format_time("%H:%M %m/%d/%y", local_tm(std::chrono::system_clock::now())) + "] " + entry;
        store_history_line(workspace_id, line);
        log_line("[WORKSPACE HISTORY] Added: " + log_preview(line));
        return Json{{"ok", true}, {"entry", line}};
    } catch (const std::exception& error) {
        log_line(std::string("[WORKSPACE HISTORY] Error: ") + error.what());
        return failure(error.what());
    }
}

}  // namespace irvo::wsmemory
