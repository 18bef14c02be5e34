/*
 * Carries out the two mail tools through the cloud's mail paths and leaves the answer in
 * turn.reply_text_raw. Sending ends with a fixed text, whereas a message that was read goes back
 * to the model, whose reply becomes the answer. Request errors turn into answer texts, except
 * ConversationGone, which passes to the caller.
 */
#include <exception>

#include "tarvel/turn/mail_calendar_shell.h"
#include "common/failure/failure.h"
#include "common/text/percent_encode.h"

namespace irvo::turn {
namespace {

void send_email(TurnState& turn, const ChatToolCall& call) {
    const std::string to_addr = value_text(call.tool_params, "to");
    const std::string subj = value_text(call.tool_params, "subject");
    emit_delta(turn, "📧 Sending email to " + to_addr + "...\n");
    Json email_data;
    try {
        email_data = mail_calendar_request("POST", core::kCloudGmailSendPath, call.tool_params);
    } catch (const ConversationGone&) {
        throw;
    } catch (const std::exception& failure) {
        emit_delta(turn, "❌ Email error: " + error_text(failure) + "\n\n");
        turn.reply_text_raw = "Email error: " + error_text(failure);
        return;
    }
    // The request can return normally and still report a refusal, so the answer's own status
    // decides which text the user gets.
    if (answer_ok(email_data)) {
        emit_delta(turn, "✅ Email sent to " + to_addr + "!\n\n");
        turn.reply_text_raw = !call.text_before_tool.empty()
                                  ? call.text_before_tool
                                  : "Email sent to " + to_addr + " with subject \"" + subj + "\".";
    } else {
        emit_delta(turn, "❌ Failed: " + value_text(email_data, "detail", "unknown") + "\n\n");
        turn.reply_text_raw = "Failed to send the email.";
    }
}

void read_email(TurnState& turn, const ChatToolCall& call) {
    const std::string mid = value_text(call.tool_params, "message_id");
    emit_delta(turn, "📖 Reading email...\n");
    std::string full_email;
    try {
        // The id comes from the model and becomes part of a path, so it is percent-encoded: a
        // slash in it would otherwise begin a new path segment.
        const Json email_data =
            mail_calendar_request("GET", std::string(core::kCloudGmailMessagePath) + percent_encode(mid));
        if (!answer_ok(email_data)) {
            turn.reply_text_raw = "Could not read email: " + value_text(email_data, "detail", "unknown");
            return;
        }
        // Built inside the try block, so an error while the fields are read is also answered as a
        // reading error.
        full_email = "From: " + value_text(email_data, "from") + "\nTo: " + value_text(email_data, "to") +
                     "\nSubject: " + value_text(email_data, "subject") + "\nDate: " + value_text(email_data, "date") +
                     "\n\n" + value_text(email_data, "body");
    } catch (const ConversationGone&) {
        throw;
    } catch (const std::exception& failure) {
        turn.reply_text_raw = "Error reading email: " + error_text(failure);
        return;
    }
    // Stands outside the try block: a failure of the model call is not reported as a failure to
    // read the mail.
    turn.reply_text_raw = report_to_model(
        turn, call.current_response, "Here is the full email:\n\n" + full_email + "\n\nNow share this with the user.",
        "[READ EMAIL] Follow-up error: ");
}

}  // namespace

void run_mail_tool(TurnState& turn, const ChatToolCall& call) {
    if (call.tool_name == "send_email") {
        send_email(turn, call);
    } else {
        // Takes any name other than send_email as a read, so callers must pass only the two mail
        // tools.
        read_email(turn, call);
    }
}

}  // namespace irvo::turn
