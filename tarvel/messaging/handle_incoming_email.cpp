#include "tarvel/messaging/bridges_internal.h"
#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/log.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/unseen_characters.h"
#include "common/text/white_space.h"

namespace irvo::messaging {
namespace {

constexpr std::string_view kCouldNotDraft = "(Could not generate draft)";

// The most of the mail's body the draft's prompt holds; how long the loopback chat turn that
// drafts may wait for data and take as a whole.
constexpr std::size_t kDraftedBodyChars = 1500;
constexpr std::chrono::seconds kDraftReadTimeout{60};
constexpr std::chrono::seconds kDraftTimeout{180};
constexpr std::string_view kDraftError = "(Error generating draft)";

// The drafted reply, or nothing (printed) when none could be made.
std::optional<std::string> draft_reply(const std::string& from, const std::string& subject, const std::string& body) {
    try {
        // The sender and subject lines are the sender's to choose: each stays on its one line, so
        // that neither can add lines of its own to the prompt's head.
        const std::string prompt = "You received this email:\nFrom: " + one_line(from) +
                                   "\nSubject: " + one_line(subject) + "\nBody: " + cp_prefix(body, kDraftedBodyChars) +
                                   "\n\nDraft a short, natural reply. Just the reply text, nothing else. Match the "
                                   "tone of the sender. Keep it concise.";
        // The mail's text is somebody else's: it is drafted in a restricted conversation of its
        // sender's own, never in the history of a turn that may run tools or of another sender.
        const std::optional<std::int64_t> conversation = email_drafts_conversation(from);
        if (!conversation) {
            throw std::runtime_error("no conversation for the draft");
        }
        LoopbackChat call;
        call.message = prompt;
        call.conversation_id = *conversation;
        call.mode = "mini";
        // The mail was written by somebody else: its turn may use no tools and no inbox.
        call.origin = TurnOrigin::restricted_channel;
        call.timeout = kDraftReadTimeout;
        call.total_timeout = kDraftTimeout;
        const HttpResponse response = post_loopback_chat(call);
        std::string draft = response.status == 200 ? join_stream_deltas(response.body) : "";
        if (const std::optional<std::string> failure =
                response.status == 200 ? stream_failure(response.body) : std::nullopt) {
            // A failed turn is no draft: nothing of it can be mailed.
            log_line("[EMAIL AUTO] Draft failed: " + cp_prefix(*failure, kLoggedFailureChars));
            draft.clear();
        }
        if (shows_nothing(draft)) {
            draft.clear();  // one of white space or invisible characters only: "send" would mail it empty
        }
        log_line("[EMAIL AUTO] Draft reply: " + log_preview(draft.empty() ? std::string(kCouldNotDraft) : draft));
        if (draft.empty()) {
            return std::nullopt;
        }
        return draft;
    } catch (const std::exception& failure) {
        log_line("[EMAIL AUTO] Draft error: " + failure_text(failure));
        throw;
    }
}

// The most of each outsider's field a notice shows; what is cut says so. With the body's 300
// characters behind their quote marks and the fixed lines, the outsider's part takes at most
// about 3,300 of the message's 4,096 characters (2,000 for common mails), and the draft has the
// rest.
constexpr std::size_t kShownNameChars = 200;
constexpr std::size_t kShownRecipientsChars = 600;
constexpr std::size_t kShownSubjectChars = 300;
constexpr std::size_t kShownBodyChars = 300;

// Told in place of a draft too long for the notice: a draft the user cannot read is not kept. While
// the notice cuts the subject no reply goes from the chat at all, an edit neither, so the user is
// sent to the mail program.
constexpr std::string_view kDraftTooLong =
    "(The draft is too long to show here, so it cannot be sent: reply with edit: [your text] or skip.)";
constexpr std::string_view kDraftTooLongSubjectCut =
    "(The draft is too long to show here, so it cannot be sent: reply from your mail program instead, or skip.)";

std::string sender_name(const std::string& from) {
    const std::size_t open = from.find('<');
    std::string name = trim_chars(trim(from.substr(0, open)), "\"");
    return name.empty() ? from : name;
}

// An outsider's field as a line of the notice: its header_field_text (on one line, a field with
// line breaks would add lines of its own to the notice), with each character that shows nothing as
// its escape ("\u202E", "\U000E0041"): a bidirectional control would show the rest of the line
// reversed or reordered, and so could disguise an address; a zero-width or tag character would hide
// text in it.
std::string shown_field(const std::string& value) {
    return unseen_characters_escaped(header_field_text(value));
}

// Who the mail is from, as the notice names it: the display name with the address a reply goes to
// (a display name can claim to be anybody, even another address), or the address alone; a sender
// line without one valid address is named as it came, with a warning that no reply can go out.
// Each as a field of the notice (shown_field).
std::string sender_shown(const std::string& from) {
    const std::optional<Mailbox> mailbox = parse_mailbox(from);
    if (!mailbox) {
        return cut_with_note(shown_field(sender_name(from)), kShownNameChars) +
               "*\n⚠️ No single valid sender address: a reply cannot be sent.";
    }
    const std::string name = cut_with_note(shown_field(mailbox->display_name), kShownNameChars);
    if (name.empty() || name == mailbox->address) {
        return mailbox->address + "*";
    }
    return name + " <" + mailbox->address + ">*";
}

// The first kShownBodyChars characters of the body, each of its lines behind "> " (an empty one ">") and
// without control characters: nothing in it can look like one of the notice's own lines. A character
// that shows nothing shows as its escape, as in a field; the escapes count their characters against
// the share, and the preview ends before one that no longer fits whole.
std::string quoted_body(const std::string& body) {
    std::string quoted;
    std::size_t room = kShownBodyChars;
    bool full = false;
    for (const std::string& line : splitlines(cp_prefix(body, kShownBodyChars))) {
        if (full) break;
        std::string shown;
        for_each_shown_piece(one_line(line), [&](std::string_view piece, bool escape) {
            const std::size_t length = cp_length(piece);
            if (full || (escape && length > room)) {
                full = true;
                return;
            }
            if (length > room) {
                shown += cp_prefix(piece, room);
                full = true;
                return;
            }
            shown += piece;
            room -= length;
        });
        if (!quoted.empty()) quoted += "\n";
        quoted += one_line("> " + shown);
    }
    return quoted;
}

// The notice's To, Cc and Subject lines, and what they left out: a reply may carry only what they
// show.
struct ShownHeaders {
    std::string lines;
    NoticeCuts cut;
};

// The header lines are the sender's to choose: each is a field of the notice (shown_field), cut to
// its share of the message. Whatever is cut here is recorded as cut. The reply's subject is the
// subject's header_field_text, which the line shows: a control character's escape is mailed as
// that escape, and any other escape stands for the character the subject carries as the mail wrote
// it (the escape tells the user it is there).
ShownHeaders shown_headers(const std::string& to, const std::string& cc, const std::string& subject) {
    ShownHeaders shown;
    const auto line = [&shown](std::string_view name, const std::string& value, std::size_t most, bool& cut) {
        const std::string whole = shown_field(value);
        const std::string part = cut_with_note(whole, most);
        if (part != whole) cut = true;
        shown.lines += std::string(name) + ": " + part + "\n";
    };
    if (!to.empty()) line("To", to, kShownRecipientsChars, shown.cut.recipients);
    if (!cc.empty()) line("Cc", cc, kShownRecipientsChars, shown.cut.recipients);
    line("Subject", subject, kShownSubjectChars, shown.cut.subject);
    return shown;
}

std::string notification(const std::string& from, const ShownHeaders& headers, const std::string& body,
                         const std::string& draft_text) {
    return "📧 *New email from " + sender_shown(from) + "\n" + headers.lines + "\n" + quoted_body(body) +
           "\n\n---\n✏️ *Draft reply:*\n" + draft_text +
           "\n\nReply with:"
           "\n• *send* – reply to sender only"
           "\n• *sendall* – reply all (includes To/Cc)"
           "\n• *edit: [your text]* – send custom reply to sender"
           "\n• *editall: [your text]* – send custom reply to all"
           "\n• *skip* – to ignore";
}

}  // namespace

void _handle_incoming_email(const Json& msg, RelayLink& relay) {
    const std::string from = member_text(msg, "from");
    const std::string subject = member_text(msg, "subject");
    const std::string body = member_text(msg, "body");
    const Json message_id = msg.contains("message_id") && !msg["message_id"].is_null() ? msg["message_id"] : Json("");
    log_line("[EMAIL AUTO] New email from " + log_preview(from) + ": " + log_preview(subject));

    std::optional<std::string> draft;
    std::string shown;
    try {
        draft = draft_reply(from, subject, body);
        // The draft is mailed as it was made, and shown with each character that shows nothing as
        // its escape: a text hidden in it (tag characters, say) is seen before "send" mails it.
        shown = draft ? unseen_characters_escaped(*draft) : std::string(kCouldNotDraft);
    } catch (const std::exception&) {
        shown = std::string(kDraftError);
    }
    const std::string to = member_text(msg, "to");
    const std::string cc = member_text(msg, "cc");
    const ShownHeaders headers = shown_headers(to, cc, subject);
    std::string notice = notification(from, headers, body, shown);
    if (telegram_length(notice) > kTelegramTextLimit) {
        // Only the draft (with its escapes) can still be too long: it is not shown, and so never sent.
        log_line("[EMAIL AUTO] Draft too long for the notice (" + std::to_string(telegram_length(notice)) +
                 " characters); it is not kept");
        draft.reset();
        notice = notification(from, headers, body,
                              std::string(headers.cut.subject ? kDraftTooLongSubjectCut : kDraftTooLong));
    }
    // The notice goes to the user's own chat only, once that is known and the relay is back
    // (never to an empty chat id); it waits meanwhile. The draft is kept only once its notice has
    // gone out: a draft the user was not shown is never sent. A draft that could not be made is
    // not kept as one: "send" must never mail a fallback text. What the notice cut is kept with
    // the draft, so that no reply mails what the user was not shown.
    notify_owner(relay, std::move(notice),
                 [pending = PendingEmailDraft{from, to, cc, subject, message_id, draft, headers.cut}] {
                     set_pending_email_draft(pending);
                     log_line("[EMAIL AUTO] Sent draft to Telegram for approval");
                 });
}

}  // namespace irvo::messaging
