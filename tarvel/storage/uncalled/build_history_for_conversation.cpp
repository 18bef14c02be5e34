/*
 * Reduces a conversation's stored messages to role and text, in the order list_messages gives
 * them.
 */
#include "tarvel/storage/uncalled/uncalled.h"

#include "tarvel/storage/storage.h"

namespace irvo::storage {

Json build_history_for_conversation(std::int64_t conversation_id) {
    Json history = Json::array();
    for (const Json& message : list_messages(conversation_id)) {
        std::string role = message.value("role", "");
        if (role != "user" && role != "assistant" && role != "system") {
            role = "assistant";
        }
        const Json& content = message.at("content");
        // Content that is not a string becomes an empty text, so the message still keeps its
        // place.
        history.push_back(Json{{"role", role}, {"content", content.is_string() ? content : Json("")}});
    }
    return history;
}

}  // namespace irvo::storage
