#pragma once

// Module-wide state of the messaging area, shared by the Telegram and Slack handlers (guarded; any
// thread may read it): the chat mode, the pending e-mail draft and the cloud key lookup.

#include <chrono>
#include <optional>
#include <string>

#include "common/json/json.h"

namespace irvo::messaging {

// The chat mode of Telegram and Slack turns: "mini" (at start) or "full".
std::string messaging_mode();
void set_messaging_mode(const std::string& mode);

// What a draft's notice left out of the mail's header lines. A reply may carry only what the user
// was shown: a reply to all is refused while some recipient was not shown whole, any reply while
// the subject was cut.
struct NoticeCuts {
    bool recipients = false;  // the To or Cc line was cut
    bool subject = false;     // the subject was cut
};

// The one e-mail reply that awaits the user's decision.
struct PendingEmailDraft {
    std::string from;     // the sender line as received
    std::string to;       // the To line, "" when none
    std::string cc;       // the Cc line, "" when none
    std::string subject;  // as received
    Json message_id;      // the mail's id in the mailbox, as received ("" when absent)
    // The drafted reply; nothing when no draft could be made (the notice showed a fallback text).
    std::optional<std::string> draft;
    NoticeCuts cut;  // what the notice left out
};

// The pending draft is the one whose notice was shown last in the user's Telegram chat: a draft
// whose notice did not go out is never kept, so it can never be sent. A newer draft's notice
// replaces the pending one.
struct ShownEmailDraft {
    PendingEmailDraft draft;
    std::chrono::system_clock::time_point shown_at;  // when its notice went out
    // Nothing else has been shown in the user's chat since the notice, so a short answer
    // ("ok", "yes", "no") can only be meant for it.
    bool notice_is_last = true;
};

// The pending draft with when its notice went out (nothing: none pending).
std::optional<ShownEmailDraft> shown_email_draft();
// Keeps `draft` as shown now, its notice the last thing in the user's chat (nothing: none pending).
void set_pending_email_draft(std::optional<PendingEmailDraft> draft);
void set_shown_email_draft(std::optional<ShownEmailDraft> shown);
// Takes the pending draft off when it is still the one shown at `shown_at` (a newer notice may
// have replaced it meanwhile); whether it was.
bool take_email_draft(std::chrono::system_clock::time_point shown_at);
// Something other than the pending draft's notice was shown in the user's Telegram chat.
void note_owner_chat_moved_on();

// The cloud key as _get_ws_token reads it, telling a key that is not stored apart from one that
// could not be read.
struct WsTokenLookup {
    std::optional<std::string> key;
    bool database_failed = false;       // the database failed: whether a key is stored is unknown
    bool database_unreachable = false;  // ... because its server cannot be reached
    std::string unreachable_cause;      // ... for this cause (see storage::database_outage_cause)
    bool start_database_helps = false;  // ... and starting the embedded database is what helps
};
WsTokenLookup look_up_ws_token();

}  // namespace irvo::messaging
