/*
 * Keeps only the address of a parsed sender, or gives nullopt when no mailbox can be parsed.
 */
#include "tarvel/messaging/email_approval_internal.h"

namespace irvo::messaging {

std::optional<std::string> sender_address(const std::string& from) {
    const std::optional<Mailbox> mailbox = parse_mailbox(from);
    if (!mailbox) {
        return std::nullopt;
    }
    return mailbox->address;
}

}  // namespace irvo::messaging
