#include "tarvel/messaging/messaging_internal.h"
#include "tarvel/storage/storage.h"
#include "common/log.h"
#include "common/text/text.h"

namespace irvo::messaging {

std::optional<std::int64_t> get_or_create_bridge_conversation(std::string_view origin, const std::string& key,
                                                              const std::string& title, std::string_view log_tag) {
    try {
        const storage::BridgeConversation found =
            storage::find_or_create_bridge_conversation(1, std::string(origin), key, title);
        if (found.created) {
            log_line(std::string(log_tag) + " Created conversation '" + title + "' id=" + std::to_string(found.id));
        }
        return found.id;
    } catch (const std::exception& failure) {
        log_line(std::string(log_tag) + " Error creating conversation: " + failure_text(failure));
        return std::nullopt;
    }
}

std::string slack_conversation_title(const Json& channel) {
    return "Slack " + (json_truthy(channel) ? py_str(channel) : std::string("default"));
}

std::optional<std::int64_t> _get_or_create_slack_conversation(const Json& channel) {
    const std::string key = json_truthy(channel) ? py_str(channel) : std::string("default");
    return get_or_create_bridge_conversation(storage::BRIDGE_SLACK, key, slack_conversation_title(channel), "[SLACK]");
}

std::optional<std::int64_t> email_drafts_conversation(const std::string& from) {
    // One conversation per sender address (letter case aside), so that no sender's draft turn has
    // another sender's mail in its history. A sender line without one valid address keys by itself.
    const std::optional<std::string> address = sender_address(from);
    const std::string key = address ? to_lower(*address) : "line:" + trim(from);
    const std::string title = std::string(EMAIL_DRAFTS_TITLE) + ": " + (address ? *address : trim(from));
    return get_or_create_bridge_conversation(storage::BRIDGE_EMAIL, key, cp_prefix(title, 255), "[EMAIL AUTO]");
}

}  // namespace irvo::messaging
