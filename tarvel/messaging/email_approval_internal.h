#pragma once

// E-mail reply approval: the mailboxes of address lines and the addresses a reply goes to.

#include <optional>
#include <string>
#include <string_view>

namespace irvo::messaging {

// One mailbox of an address line: the display name (unquoted; "" when none) and the address.
struct Mailbox {
    std::string display_name;
    std::string address;
};

// Whether `address` is a plain, well-formed address (local-part@domain): a dot-atom local part of
// at most 64 characters, a domain of dot-separated labels of letters, digits and inner hyphens,
// at most 254 characters in all. Quoted local parts, address literals and non-ASCII are refused.
bool is_plain_address(std::string_view address);

// The one mailbox of a sender line: `Name <a@b>`, `"Any, Name" <a@b>`, `<a@b>` or a bare `a@b`.
// Nothing when the line holds no mailbox, more than one (a list, a group), a comment, or an
// address that is not plain: a reply then goes to nobody rather than to a guess.
std::optional<Mailbox> parse_mailbox(std::string_view line);

// The address a reply to a sender line goes to: the address of its one mailbox; nothing when it
// has no single well-formed one.
std::optional<std::string> sender_address(const std::string& from);

// The reply-all list: the sender's address, then every well-formed address of the To and Cc lines
// once (others are left out). Nothing when the sender has no single well-formed address.
std::optional<std::string> reply_all_list(const std::string& from, const std::string& to, const std::string& cc);

}  // namespace irvo::messaging
