#pragma once

// E-mail reply approval: the approval commands, the mailboxes of address lines and the addresses a
// reply goes to.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/messaging/relay_internal.h"
#include "common/json/json.h"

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
std::optional<std::vector<std::string>> reply_all_list(const std::string& from, const std::string& to,
                                                       const std::string& cc);

// The address a reply to a sender line goes to, as the user is shown it: the address, or
// "nobody (no single valid address)".
std::string reply_address_shown(const std::string& from);

// The most one message in the user's Telegram chat may hold: Telegram takes at most 4,096
// characters, counted in UTF-16 code units. A longer notice is not delivered.
inline constexpr std::size_t kTelegramTextLimit = 4096;

// The length of `text` as Telegram counts it: UTF-16 code units (a character above U+FFFF counts
// two).
std::size_t telegram_length(std::string_view text);

// `text` (an outsider's field) cut to at most `most` of Telegram's characters, the note of what was
// left out included: "… (<n> more characters not shown)"; whole when it fits.
std::string cut_with_note(std::string_view text, std::size_t most);

// An outsider's header field (the sender's name, To, Cc, Subject) as the notice shows it and a
// reply's subject carries it: on one line (one_line: each line break, with the blanks after it, and
// each tab becomes one blank, so that no field adds a line of the notice or a header of the reply),
// and each other control character as its escape ("\u0001", controls_escaped), which a mail header
// can carry and the user reads. The notice shows every other character that shows nothing as its escape
// too; a reply's subject carries those as the mail wrote them.
std::string header_field_text(const std::string& value);

// The addresses a reply went to, for its confirmation, in at most `most` of Telegram's characters:
// all of them joined by ", ", or as many whole ones as fit with "… and <n> more; <total> addresses
// in all" after them. An address is never cut. The count is a guard: the notices' own bounds keep
// a reply's list far below one message.
std::string address_list_shown(const std::vector<std::string>& addresses, std::size_t most);

// How long a draft waits for the user's decision; after that it is dropped unsent.
inline constexpr std::chrono::hours kEmailDraftLifetime{24};
// A command that comes this soon after a draft's notice went out was written before the user
// could have read that notice (it may be meant for the one before): it sends nothing, and the user
// is asked to answer again.
inline constexpr std::chrono::seconds kEmailDraftSettle{5};

// The e-mail approval commands. When a draft is pending, `text` is one of the commands and the
// message comes from the user's own chat, runs it (answering in that chat) and returns true.
bool run_email_approval(const std::string& text, const Json& chat_id, bool from_own_chat, RelayLink& relay);

}  // namespace irvo::messaging
