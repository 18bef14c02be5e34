/*
 * Turns a sender line into display text, with fixed wording when `sender_address` yields nothing.
 */
#include "tarvel/messaging/email_approval_internal.h"

namespace irvo::messaging {

std::string reply_address_shown(const std::string& from) {
    return sender_address(from).value_or("nobody (no single valid address)");
}

}  // namespace irvo::messaging
