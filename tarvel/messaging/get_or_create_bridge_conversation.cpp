#include "tarvel/messaging/messaging_internal.h"
#include "tarvel/storage/storage.h"
#include "common/log.h"
#include "common/sha256/sha256.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

namespace irvo::messaging {
namespace {

// Keys up to this many bytes are stored as they are (every chat id, channel id and address that
// is not made up to be long); a longer one, such as a whole sender line, becomes its first code
// points and the digest of the whole, so that the database's index can hold it.
constexpr std::size_t kMaxBridgeKeyBytes = 512;
constexpr std::size_t kLongKeyHeadChars = 100;

std::string bounded_key(const std::string& key) {
    if (key.size() <= kMaxBridgeKeyBytes) {
        return key;
    }
    return cp_prefix(key, kLongKeyHeadChars) + "#sha256:" + sha256_hex(key);
}

}  // namespace

std::optional<std::int64_t> get_or_create_bridge_conversation(std::string_view origin, const std::string& key,
                                                              const std::string& title, std::string_view log_tag) {
    try {
        const storage::BridgeConversation found =
            storage::find_or_create_bridge_conversation(UserId{1}, std::string(origin), bounded_key(key), title);
        if (found.created) {
            log_line(std::string(log_tag) + " Created conversation '" + log_preview(title) +
                     "' id=" + std::to_string(found.id.value()));
        }
        return found.id.value();
    } catch (const std::exception& failure) {
        log_line(std::string(log_tag) + " Error creating conversation: " + failure_text(failure));
        return std::nullopt;
    }
}

std::string slack_conversation_title(const Json& channel) {
    return one_line("Slack " + (json_truthy(channel) ? py_str(channel) : std::string("default")));
}

std::optional<std::int64_t> _get_or_create_slack_conversation(const Json& channel) {
    const std::string key = json_truthy(channel) ? py_str(channel) : std::string("default");
    return get_or_create_bridge_conversation(storage::kBridgeSlack, key,
                                             cp_prefix(slack_conversation_title(channel), 255), "[SLACK]");
}

std::optional<std::int64_t> email_drafts_conversation(const std::string& from) {
    // One conversation per sender address (letter case aside), so that no sender's draft turn has
    // another sender's mail in its history. A sender line without one valid address keys by itself.
    const std::optional<std::string> address = sender_address(from);
    const std::string key = address ? to_lower(*address) : "line:" + trim(from);
    const std::string title = one_line(std::string(kEmailDraftsTitle) + ": " + (address ? *address : trim(from)));
    return get_or_create_bridge_conversation(storage::kBridgeEmail, key, cp_prefix(title, 255), "[EMAIL AUTO]");
}

}  // namespace irvo::messaging
