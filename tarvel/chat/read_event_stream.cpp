/*
 * Folds the complete text of an event stream into one ChatReply, then renders such a reply as a
 * JSON object. Message events add up in stream order to the reply text, whereas each other known
 * event replaces its field, so the last one of a kind wins. Events with other names are ignored.
 */
#include <stdexcept>

#include "tarvel/chat/chat.h"
#include "common/http/http.h"
#include "common/text/code_points.h"

namespace irvo::chat {

ChatReply read_event_stream(const std::string& stream) {
    ChatReply result;
    for (const StreamEvent& event : parse_event_stream(stream)) {
        // Several data lines make one JSON text, joined without a separator.
        std::string data;
        for (const std::string_view line : event.data_lines) data += line;
        if (data.empty()) continue;
        // Data that is not JSON is passed over without an error, even in a message event; only
        // JSON of the wrong type is reported there.
        const std::optional<Json> value = try_parse_json(data);
        if (!value) continue;

        if (event.event == "message") {
            if (!value->is_object()) {
                throw std::runtime_error("a message event's data is not an object: " +
                                         cp_prefix(data, kShownEventDataChars));
            }
            result.reply += message_delta(*value, data);
        } else if (event.event == "title") {
            result.title = *value;
        } else if (event.event == "citations") {
            result.citations = *value;
        } else if (event.event == "exercises") {
            result.exercises = *value;
        } else if (event.event == "recipes") {
            result.recipes = *value;
        } else if (event.event == "file") {
            result.files = *value;
        }
    }
    return result;
}

// The "reply" key is present even when its text is empty. The other fields appear only when
// json_truthy accepts them, so a reader must treat a missing key as nothing received.
Json reply_data(const ChatReply& reply) {
    Json data = Json::object();
    data["reply"] = reply.reply;
    // Pointers, so that a field is copied only once it is known to be kept.
    const std::pair<const char*, const Json*> kept[] = {{"title", &reply.title},
                                                        {"citations", &reply.citations},
                                                        {"exercises", &reply.exercises},
                                                        {"recipes", &reply.recipes},
                                                        {"files", &reply.files}};
    for (const auto& [key, value] : kept) {
        if (json_truthy(*value)) data[key] = *value;
    }
    return data;
}

}  // namespace irvo::chat
