/*
 * Builds the JSON frames that carry a reply's text to Telegram or Slack, told apart by `type`.
 */
#include "tarvel/messaging/shared_internal.h"

namespace irvo::messaging {

Json telegram_reply(const Json& chat_id, const std::string& text) {
    Json frame = Json::object();
    frame["type"] = "telegram_reply";
    // Copied as Json, so the id keeps its type, number or string.
    frame["chat_id"] = chat_id;
    frame["text"] = text;
    return frame;
}

Json slack_reply(const Json& channel, const std::string& text) {
    Json frame = Json::object();
    frame["type"] = "slack_reply";
    frame["channel"] = channel;
    frame["text"] = text;
    return frame;
}

}  // namespace irvo::messaging
