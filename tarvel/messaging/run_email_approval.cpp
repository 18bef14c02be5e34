#include "tarvel/messaging/email_approval_internal.h"
#include "tarvel/messaging/messaging_state_internal.h"
#include "tarvel/messaging/relay_internal.h"
#include "tarvel/messaging/shared_internal.h"
#include "common/text/case_mapping.h"
#include "common/text/code_points.h"
#include "common/text/lines.h"
#include "common/text/split_join.h"
#include "common/text/unseen_characters.h"
#include "common/text/white_space.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace irvo::messaging {
namespace {

enum class Command { none, send_all, send, edit_all, edit, skip };

Command command_of(const std::string& text) {
    const std::string command = to_lower(trim(text));
    if (command == "sendall" || command == "send all" || command == "reply all") return Command::send_all;
    if (command == "send" || command == "yes" || command == "ok" || command == "approve") return Command::send;
    if (command.starts_with("editall:")) return Command::edit_all;
    if (command.starts_with("edit:")) return Command::edit;
    if (command == "skip" || command == "ignore" || command == "no") return Command::skip;
    return Command::none;
}

// The room the "Reply sent to" answer keeps beside its recipients within one Telegram message.
constexpr std::size_t kSentAnswerRoom = 100;

constexpr std::string_view kNoReplyAddress =
    "❌ Cannot reply: the sender line names no single valid address. Nothing was sent.";

void answer(RelayLink& relay, const Json& chat_id, const std::string& text) {
    send_while_connected(relay, telegram_reply(chat_id, text));
}

bool to_all(Command command) {
    return command == Command::send_all || command == Command::edit_all;
}

// Why `command` would mail something the draft's notice did not show, with what the user can do
// instead (only steps this draft takes: "send" only while there is a draft to send); nothing when
// what it would mail was shown whole. A reply carries the whole subject (a shortened one would no
// longer match the mail's thread), so a cut subject refuses every reply.
std::optional<std::string> unshown_refusal(const PendingEmailDraft& draft, Command command) {
    if (command == Command::skip) {
        return std::nullopt;
    }
    if (draft.cut.subject) {
        return "⚠️ Nothing was sent: the notice showed only the start of the subject, and a reply would carry "
               "the whole subject (as \"Re: …\"). Reply from your mail program instead, or skip.";
    }
    if (!to_all(command) || !draft.cut.recipients) {
        return std::nullopt;
    }
    // A sender without one valid address gets no reply at all, which the send itself answers.
    const std::optional<std::vector<std::string>> all = reply_all_list(draft.from, draft.to, draft.cc);
    if (!all) {
        return std::nullopt;
    }
    return "⚠️ Nothing was sent: the notice showed only part of the To and Cc recipients, and a reply to all "
           "would go to " +
           std::to_string(all->size()) +
           " addresses, not all of them shown to you. Instead: " + (draft.draft ? "send or " : "") +
           "edit: [your text] to reply to the sender alone (" + reply_address_shown(draft.from) +
           "), reply to all from your mail program, or skip.";
}

bool is_edit(Command command) {
    return command == Command::edit_all || command == Command::edit;
}

// The text an "edit:" or "editall:" command mails: what follows the command's word, trimmed.
std::string edited_text(Command command, const std::string& text) {
    return trim(cp_slice(trim(text), command == Command::edit_all ? 8 : 5, PTRDIFF_MAX));
}

// The answer to an edit that shows no text (none, only white space or only invisible characters
// such as U+200B, a control character or U+2800): it would mail a reply that looks empty. Names
// the steps this draft takes.
std::string empty_edit_refusal(const PendingEmailDraft& draft, Command command) {
    const bool everyone = to_all(command);
    return std::string("❌ Nothing was sent: your edit has no visible text. Reply with ") +
           (everyone ? "editall: [your text]" : "edit: [your text]") +
           (draft.draft ? (everyone ? ", sendall" : ", send") : "") + " or skip.";
}

void send_reply_mail(const PendingEmailDraft& draft, Command command, const std::string& text, const Json& chat_id,
                     RelayLink& relay) {
    const bool everyone = to_all(command);
    const std::string body = is_edit(command) ? edited_text(command, text) : draft.draft.value();
    std::optional<std::vector<std::string>> listed;
    if (everyone) {
        listed = reply_all_list(draft.from, draft.to, draft.cc);
    } else if (std::optional<std::string> sender = sender_address(draft.from)) {
        listed = std::vector<std::string>{std::move(*sender)};
    }
    if (!listed) {
        // A sender line with no single well-formed address: a reply would go to a guess.
        answer(relay, chat_id, std::string(kNoReplyAddress));
        return;
    }
    const std::vector<std::string>& recipients = *listed;
    // The subject as the user was shown it, on one line and with no control character: a line
    // break of the sender's must not add a header to the reply (a Bcc, say). The recipients are
    // well-formed addresses.
    Json request = Json::object();
    request["to"] = join(recipients, ", ");
    request["subject"] = "Re: " + header_field_text(draft.subject);
    request["body"] = body;
    request["reply_to_id"] = draft.message_id.is_string() ? Json(one_line(draft.message_id.get<std::string>()))
                                                          : draft.message_id;
    const core::CloudAnswer response =
        core::cloud_call("POST", core::kCloudGmailSendPath, request,
                         core::CloudCallOptions(kGmailSendTimeout, _get_ws_token().value_or("")));
    const Json& result = response.json();
    if (!result.is_object()) {
        throw std::runtime_error("the mail send answer is not a JSON object");
    }
    if (json_truthy(result.value("ok", Json()))) {
        // The answer names every address the reply went to, or as many as one Telegram message
        // holds and how many in all.
        const std::string shown = address_list_shown(recipients, kTelegramTextLimit - kSentAnswerRoom);
        answer(relay, chat_id, everyone ? "✅ Reply-all sent to " + shown + "!" : "✅ Reply sent to " + shown + "!");
    } else {
        answer(relay, chat_id, everyone ? "❌ Failed to send reply-all." : "❌ Failed to send reply.");
    }
}

}  // namespace

bool run_email_approval(const std::string& text, const Json& chat_id, bool from_own_chat, RelayLink& relay) {
    const Command command = command_of(text);
    if (command == Command::none || !from_own_chat) {
        return false;
    }
    const std::optional<ShownEmailDraft> shown = shown_email_draft();
    if (!shown) {
        return false;
    }
    // A short everyday word answers the draft only while its notice is the last thing the user
    // was shown; after any other message it is ordinary chat.
    const std::string word = to_lower(trim(text));
    const bool short_word = word == "ok" || word == "yes" || word == "no";
    if (short_word && !shown->notice_is_last) {
        return false;
    }
    const auto now = std::chrono::system_clock::now();
    if (now - shown->shown_at >= kEmailDraftLifetime) {
        take_email_draft(shown->shown_at);  // dropped unsent
        if (short_word) {
            return false;
        }
        answer(relay, chat_id,
               "⌛ The e-mail draft expired: drafts wait at most " + std::to_string(kEmailDraftLifetime.count()) +
                   " hours. Nothing was sent.");
        return true;
    }
    const PendingEmailDraft& draft = shown->draft;
    if (const std::optional<std::string> refusal = unshown_refusal(draft, command)) {
        // Nothing the user was not shown is mailed; the draft stays for another command.
        answer(relay, chat_id, *refusal);
        return true;
    }
    // Asked after the refusal above, so that its advice (an edit) is one the draft takes.
    const bool sends_draft = command == Command::send || command == Command::send_all;
    if (sends_draft && !draft.draft) {
        // The draft could not be made (the notice said so): there is nothing to send. It stays,
        // for an edit or a skip.
        answer(relay, chat_id, "❌ No draft to send. Reply with edit: [your text] or skip.");
        return true;
    }
    if (is_edit(command) && shows_nothing(edited_text(command, text))) {
        // An empty reply is never mailed; the draft stays for another command.
        answer(relay, chat_id, empty_edit_refusal(draft, command));
        return true;
    }
    if (now >= shown->shown_at && now - shown->shown_at < kEmailDraftSettle) {
        // Written before the user could have read this notice: it may be meant for the one before.
        answer(relay, chat_id,
               "⚠️ A new e-mail draft was shown just now (a reply goes to " +
                   reply_address_shown(shown->draft.from) + "). Nothing was sent: a command counts only " +
                   std::to_string(kEmailDraftSettle.count()) +
                   " seconds after its draft's notice. Read it, then answer again.");
        return true;
    }
    // Taken off before anything can fail; it is never put back.
    take_email_draft(shown->shown_at);
    if (command == Command::skip) {
        answer(relay, chat_id, "⏭️ Skipped.");
        return true;
    }
    try {
        send_reply_mail(draft, command, text, chat_id, relay);
    } catch (const std::exception& failure) {
        answer(relay, chat_id, "❌ Error: " + failure_text(failure));
    }
    return true;
}

}  // namespace irvo::messaging
