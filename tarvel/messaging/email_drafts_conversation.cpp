#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/storage/storage.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/white_space.h"

namespace irvo::messaging {

std::optional<std::int64_t> email_drafts_conversation(const std::string& from) {
    // One conversation per sender address (letter case aside), so that no sender's draft turn has
    // another sender's mail in its history. A sender line without one valid address keys by itself.
    const std::optional<std::string> address = sender_address(from);
    const std::string key = address ? to_lower(*address) : "line:" + trim(from);
    const std::string title = one_line(std::string(kEmailDraftsTitle) + ": " + (address ? *address : trim(from)));
    return get_or_create_bridge_conversation(storage::kBridgeEmail, key,
                                             cp_prefix(title, storage::kConversationTitleChars), "[EMAIL AUTO]");
}

}  // namespace irvo::messaging
