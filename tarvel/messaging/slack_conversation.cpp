/*
 * Finds or creates the stored conversation of a Slack channel. The key is the channel's full text,
 * while the title is flattened to one line and cut to length; falsy channels share the key
 * "default".
 */
#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/storage/storage.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"

namespace irvo::messaging {

std::string slack_conversation_title(const Json& channel) {
    return one_line("Slack " + (json_truthy(channel) ? py_str(channel) : std::string("default")));
}

std::optional<std::int64_t> _get_or_create_slack_conversation(const Json& channel) {
    const std::string key = json_truthy(channel) ? py_str(channel) : std::string("default");
    return get_or_create_bridge_conversation(
        storage::kBridgeSlack, key, cp_prefix(slack_conversation_title(channel), storage::kConversationTitleChars),
        "[SLACK]");
}

}  // namespace irvo::messaging
