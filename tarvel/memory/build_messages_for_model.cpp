/*
 * Builds the list of messages for a model from stored history rows, a new user message and
 * optional context. The list opens with a fixed system instruction, continues with a window of
 * history from oldest to newest, and ends with the new message as a user entry. Summary, project
 * context, facts and snippets do not become messages of their own: they are joined into one block
 * placed ahead of the new message inside that last entry. History is bounded by a character budget
 * and a message count, while summary, facts and snippets carry separate limits.
 */
#include <stdexcept>

#include "tarvel/memory/memory.h"
#include "tarvel/memory/memory_internal.h"
#include "common/text/code_points.h"
#include "common/text/utf8_decode.h"
#include "common/text/white_space.h"

namespace irvo::memory {
namespace {

constexpr std::string_view kFileCoverageInstruction =
    "If project files or attachments are included as context, briefly state coverage (how many files were "
    "considered/included, and whether any were truncated). If you see a [Project Files Coverage] block, use it "
    "to report coverage accurately.";

Json model_message(std::string_view role, std::string content) {
    // Set key by key: a braced list would copy the content.
    Json message = Json::object();
    message["role"] = role;
    message["content"] = std::move(content);
    return message;
}

// "<label>\n- item\n- item" over the items compacted with `limits`; "" when none is left.
std::string list_part(std::string_view label, const std::vector<std::string>& items, const CompactLimits& limits) {
    const std::vector<std::string> kept = _compact_items(items, limits);
    if (kept.empty()) {
        return {};
    }
    std::string part(label);
    for (const std::string& item : kept) {
        part += "\n- " + item;
    }
    return part;
}

std::vector<std::string> context_parts(std::string_view new_user_message, const ModelContext& context) {
    std::vector<std::string> parts;
    if (!context.conversation_summary.empty()) {
        std::string summary = trim(decode_utf8_replace(context.conversation_summary));
        // The summary is stored whole (maybe_update_conversation_summary.cpp); its limit is applied here.
        if (cp_length(summary) > MAX_SUMMARY_CHARS) {
            // One character is left free for the ellipsis: under a limit of 10, 9 characters plus
            // the ellipsis make 10, or fewer when rtrim drops blanks at the cut.
            summary = rtrim(cp_prefix(summary, MAX_SUMMARY_CHARS - 1)) + "\u2026";
        }
        parts.push_back("[Conversation Summary]\n" + summary);
    }
    if (!context.project_context.empty()) {
        parts.push_back("[Project Context]\n" + trim(decode_utf8_replace(context.project_context)));
    }
    // The new message has a say here, so stored facts can be missing from the result.
    if (!context.long_term_facts.empty() && _should_inject_facts(new_user_message)) {
        parts.push_back(list_part("[User Facts]", context.long_term_facts,
                                  {.max_items = MAX_FACT_ITEMS,
                                   .max_total_chars = MAX_FACT_TOTAL_CHARS,
                                   .max_item_chars = MAX_FACT_ITEM_CHARS}));
    }
    if (!context.vector_snippets.empty()) {
        parts.push_back(list_part("[Related Context]", context.vector_snippets,
                                  {.max_items = MAX_VEC_ITEMS,
                                   .max_total_chars = MAX_VEC_TOTAL_CHARS,
                                   .max_item_chars = MAX_VEC_ITEM_CHARS}));
    }
    // An empty part left in the list would still get its own separator, or a pair of rules around
    // nothing.
    std::erase(parts, std::string());  // lists that compacted to nothing
    return parts;
}

// The newest history messages that fit the budget and the count limit, newest first.
std::vector<Json> history_window(const Json& history_rows, std::size_t budget) {
    if (!history_rows.is_array()) {
        throw std::invalid_argument("history rows are not a list: " + py_repr(history_rows));
    }
    std::vector<Json> window;
    std::size_t running_chars = 0;
    for (auto row = history_rows.rbegin(); row != history_rows.rend(); ++row) {
        if (window.size() >= MAX_HISTORY_TURNS) {
            break;
        }
        std::string content = trim(row_text(*row, "content"));
        // Blank rows use up neither the budget nor the message count.
        if (content.empty()) {
            continue;
        }
        std::string role = row_text(*row, "role");
        role = role.empty() ? "user" : trim(role);
        // Any other role, such as "tool" or one that was only blanks, is sent as "user", so a row
        // is never dropped for its role.
        if (role != "user" && role != "assistant" && role != "system") {
            role = "user";
        }
        const std::size_t length = content_length(*row, content);
        // Stops instead of skipping, so no older message appears without the newer one that did
        // not fit. With a budget of 100 and lengths 60, 50 and 10 from the newest back, only the
        // 60 is kept, though the 10 would fit. A newest message over the budget leaves the window
        // empty.
        if (running_chars + length > budget) {
            break;
        }
        running_chars += length;
        window.push_back(model_message(role, std::move(content)));
    }
    return window;
}

}  // namespace

Json build_messages_for_model(const Json& history_rows, std::string_view new_user_message,
                              const ModelContext& context) {
    const std::vector<Json> window =
        history_window(history_rows, context.context_has_files ? MAX_HISTORY_CHARS_WITH_FILES : MAX_HISTORY_CHARS);
    const std::vector<std::string> parts = context_parts(new_user_message, context);

    Json messages = Json::array();
    messages.push_back(model_message("system", std::string(kFileCoverageInstruction)));
    // The window is newest first, so walking it backwards restores the order of the conversation.
    for (auto message = window.rbegin(); message != window.rend(); ++message) {
        messages.push_back(*message);
    }

    // The message is copied once, however long: into the content that carries it.
    std::string repaired;
    const std::string_view message = trim_view(valid_utf8_view(new_user_message, repaired));
    std::string final_user_content;
    if (!parts.empty()) {
        std::string block;
        for (const std::string& part : parts) {
            block += (block.empty() ? "" : "\n\n") + part;
        }
        // The 10 covers the fixed text around the block: 4 bytes before it and 6 after it.
        final_user_content.reserve(block.size() + message.size() + 10);
        final_user_content += "---\n" + block + "\n---\n\n";
    }
    final_user_content += message;
    messages.push_back(model_message("user", std::move(final_user_content)));
    return messages;
}

}  // namespace irvo::memory
