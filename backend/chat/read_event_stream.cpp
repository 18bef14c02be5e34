/*
 * Folds a whole event stream into one ChatReply, and turns such a reply into a JSON object.
 * Message deltas are appended in stream order, while each other recognised event overwrites its
 * member, so the last one wins. Blocks whose data is empty or does not parse are skipped, but a
 * message event of the wrong shape throws.
 */
#include <stdexcept>

#include "backend/chat/chat.h"
#include "common/text/text.h"

namespace irvo::chat {

ChatReply read_event_stream(const std::string& stream) {
    ChatReply result;
    for (const std::string_view block : split_on(stream, "\n\n")) {
        if (trim(block).empty()) continue;

        // A block without an event line counts as a message.
        std::string event = "message";
        std::string data;
        for (const std::string_view line : split_on(block, "\n")) {
            if (line.starts_with("event: ")) {
                event = trim(line.substr(7));
            } else if (line.starts_with("data: ")) {
                // Data lines are joined with nothing between them: {"delta": and "a"} on two lines
                // parse as one object.
                data += line.substr(6);
            }
        }
        if (data.empty()) continue;
        const std::optional<Json> value = try_parse_json(data);
        if (!value) continue;

        if (event == "message") {
            if (!value->is_object()) {
                throw std::runtime_error("a message event's data is not an object: " + cp_prefix(data, 200));
            }
            const Json delta = json_value_or(*value, "delta", nullptr);
            // The type is checked only for a truthy delta, so a missing or null one adds no text
            // and does not throw.
            if (json_truthy(delta)) {
                if (!delta.is_string()) {
                    throw std::runtime_error("a message event's delta is not text: " + cp_prefix(data, 200));
                }
                result.reply += delta.get<std::string>();
            }
        } else if (event == "title") {
            result.title = *value;
        } else if (event == "citations") {
            result.citations = *value;
        } else if (event == "exercises") {
            result.exercises = *value;
        } else if (event == "recipes") {
            result.recipes = *value;
        } else if (event == "file") {
            result.files = *value;
        }
    }
    return result;
}

Json reply_data(const ChatReply& reply) {
    Json data = Json::object();
    data["reply"] = reply.reply;
    const std::pair<const char*, const Json*> kept[] = {{"title", &reply.title},         {"citations", &reply.citations},
                                                         {"exercises", &reply.exercises}, {"recipes", &reply.recipes},
                                                         {"files", &reply.files}};
    for (const auto& [key, value] : kept) {
        // Falsy members are left out, so a reader must expect these keys to be absent; "reply" is
        // there even when empty.
        if (json_truthy(*value)) data[key] = *value;
    }
    return data;
}

}  // namespace irvo::chat
