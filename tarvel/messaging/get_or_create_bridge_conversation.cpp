#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/shared_internal.h"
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

}  // namespace irvo::messaging
